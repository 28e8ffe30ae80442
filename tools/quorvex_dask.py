#!/usr/bin/env python3
"""Runs one quorvex comparison as N shards on a Dask distributed cluster.

    quorvex_dask.py --scheduler tcp://HOST:PORT --shards N [driver options]
        -- A B --key K [compare options...]
        [-- merge options: -o REPORT, --json PATH, --export-dir DIR, --summary,
                           --max-rows N, --fail-on-dups]

Each worker runs `quorvex compare A B ... --shard I/N --partial PATH` for one
shard I; when every shard is done, `quorvex merge` runs here on the N partial
files and writes what a single compare would have written: the counts line, the
report, the JSON summary, the exports. The driver exits with merge's status
(0 identical, 1 differences, 3 duplicate keys with --fail-on-dups), or 2 when a
shard or the cluster fails.

The binary, the inputs and the partial files must be on storage that every
worker and this machine see under the same paths: the driver makes the inputs'
paths (A, B and --config) absolute before it sends them.

Progress goes to standard error, one line per finished shard; standard output
carries merge's output only.
"""

import argparse
import logging
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import uuid

PROG = "quorvex_dask"

# What a shard's compare may exit with and still have written its partial file:
# identical, differences, duplicate keys.
SHARD_OK_STATUSES = (0, 1, 3)

# How much of a failed shard's standard error is shown.
STDERR_TAIL_CHARS = 4000


class DriverError(Exception):
    """A failure the driver reports in words, with exit status 2."""


def run_shard(binary, arguments, partial_path, stop_event_name):
    """Runs one shard's compare on a worker; returns what it did.

    Polls the cluster-wide stop event while the compare runs and kills it when
    the driver gives up on the run (another shard failed, or the driver was
    interrupted), so that a cancelled run does not keep the workers busy.
    """
    import subprocess as sp
    import time as clock

    started = clock.monotonic()
    result = {"host": socket.gethostname(), "status": None, "stdout": "", "stderr": "", "error": None}
    stop = None
    try:
        from distributed import Event

        stop = Event(stop_event_name)
    except Exception:  # without the event a cancelled shard runs to its end
        stop = None

    def stopping():
        try:
            return stop is not None and stop.is_set()
        except Exception:
            return False

    if stopping():
        result["error"] = "stopped"
        result["seconds"] = 0.0
        return result
    try:
        # In the worker's process group: whatever stops the worker's group stops the compare too.
        process = sp.Popen([binary] + arguments, stdin=sp.DEVNULL, stdout=sp.PIPE, stderr=sp.PIPE)
    except OSError as error:
        result["error"] = "cannot run %s on %s: %s" % (binary, result["host"], error.strerror or error)
        result["seconds"] = clock.monotonic() - started
        return result

    out, err = b"", b""
    while True:
        try:
            out, err = process.communicate(timeout=0.5)
            break
        except sp.TimeoutExpired:
            if stopping():
                # SIGTERM first: quorvex removes its scratch and half-written files on it.
                process.terminate()
                try:
                    out, err = process.communicate(timeout=5)
                except sp.TimeoutExpired:
                    process.kill()
                    out, err = process.communicate()
                result["error"] = "stopped"
                break
    result["status"] = process.returncode
    result["stdout"] = out.decode("utf-8", "replace")
    result["stderr"] = err.decode("utf-8", "replace")
    if result["error"] is None and process.returncode in SHARD_OK_STATUSES and not os.path.isfile(partial_path):
        result["error"] = "the compare exited with status %d but wrote no partial file %s on %s" % (
            process.returncode,
            partial_path,
            result["host"],
        )
    result["seconds"] = clock.monotonic() - started
    return result


def split_command_line(argv):
    """Splits the driver's own options from the compare part and the merge part."""
    if "--" not in argv:
        return argv, [], []
    first = argv.index("--")
    rest = argv[first + 1 :]
    if "--" in rest:
        second = rest.index("--")
        return argv[:first], rest[:second], rest[second + 1 :]
    return argv[:first], rest, []


def build_parser():
    parser = argparse.ArgumentParser(
        prog=PROG,
        usage="%(prog)s --scheduler ADDRESS --shards N [options] -- A B --key K [compare options]"
        " [-- merge options]",
        description="Compare two tables with quorvex as N shards on a Dask distributed cluster, "
        "then merge the shards' partial results into one report, JSON summary, exports and counts line.",
        epilog="After the first --: A and B come first, then the compare options (--key, --compare, "
        "--ignore, --trim, --tolerance, --config, ...), as for `quorvex compare`. After a second --: "
        "the merge options (-o REPORT, --json PATH, --export-dir DIR, --summary, --max-rows N, "
        "--fail-on-dups), as for `quorvex merge`; they are written here, on the driver's machine. "
        "--summary on either side is given to both, and merge's --max-rows to each shard too. "
        "The binary, A, B and the partials folder must be seen by every worker under the same paths; "
        "a --profile is read on each worker, from --config when it is given (made absolute). "
        "Exit status: merge's (0 identical, 1 differences, 3 duplicate keys with --fail-on-dups), "
        "or 2 when a shard, the cluster or the command line fails.",
    )
    parser.add_argument(
        "--scheduler", required=True, metavar="ADDRESS", help="the Dask scheduler, e.g. tcp://10.0.0.5:8786"
    )
    parser.add_argument("--shards", required=True, type=int, metavar="N", help="how many shards (one task each)")
    parser.add_argument(
        "--binary",
        metavar="PATH",
        help="the quorvex binary, at the same path on every worker (default: quorvex on PATH)",
    )
    parser.add_argument(
        "--partials",
        metavar="DIR",
        help="keep the partial files in DIR (created if missing); without it they go to a temporary "
        "folder under --scratch that is removed at the end",
    )
    parser.add_argument(
        "--scratch",
        metavar="DIR",
        default=".",
        help="where the temporary partials folder is made (default: the current folder); it must be "
        "seen by every worker",
    )
    parser.add_argument(
        "--timeout",
        type=float,
        default=30.0,
        metavar="SECONDS",
        help="how long to wait for the scheduler to answer and for a first worker to join (default: 30)",
    )
    return parser


def fail_usage(parser, message):
    parser.print_usage(sys.stderr)
    raise DriverError(message)


def absolute_compare_arguments(compare_args):
    """A and B (the first two arguments) and --config made absolute for the workers."""
    args = list(compare_args)
    for i in range(2):
        if args[i] == "-":
            raise DriverError(
                "standard input cannot be split into shards: give %s as a file every worker can read"
                % ("A" if i == 0 else "B")
            )
        args[i] = os.path.abspath(args[i])
    for i, arg in enumerate(args):
        if arg == "--config" and i + 1 < len(args):
            args[i + 1] = os.path.abspath(args[i + 1])
        elif arg.startswith("--config="):
            args[i] = "--config=" + os.path.abspath(arg[len("--config=") :])
    return args


def option_value(arguments, name):
    """The value of --name VALUE or --name=VALUE among arguments, or None."""
    for i, arg in enumerate(arguments):
        if arg == name and i + 1 < len(arguments):
            return arguments[i + 1]
        if arg.startswith(name + "="):
            return arg[len(name) + 1 :]
    return None


def share_run_options(compare_args, merge_args):
    """--summary on either side makes both sides summary runs (a summary partial holds counts only,
    and merge takes it with --summary alone), and merge's --max-rows is also each shard's (merge
    keeps at most the rows a shard kept)."""
    compare_args, merge_args = list(compare_args), list(merge_args)
    if "--summary" in merge_args and "--summary" not in compare_args:
        compare_args.append("--summary")
    elif "--summary" in compare_args and "--summary" not in merge_args:
        merge_args.append("--summary")
    rows = option_value(merge_args, "--max-rows")
    if rows is not None and option_value(compare_args, "--max-rows") is None:
        compare_args += ["--max-rows", rows]
    return compare_args, merge_args


def parse_command_line(argv):
    parser = build_parser()
    own, compare_args, merge_args = split_command_line(argv)
    if "-h" in own or "--help" in own:
        parser.print_help()
        sys.exit(0)
    options = parser.parse_args(own)
    if options.shards < 1:
        fail_usage(parser, "--shards must be at least 1, not %d" % options.shards)
    if options.timeout <= 0:
        fail_usage(parser, "--timeout must be a positive number of seconds")
    if len(compare_args) < 2 or compare_args[0].startswith("-") and compare_args[0] != "-":
        fail_usage(parser, "give the compare part after --: A B --key K [compare options]")
    for option in ("--shard", "--partial"):
        if any(arg == option or arg.startswith(option + "=") for arg in compare_args):
            fail_usage(parser, "%s is set by the driver for each shard; leave it out" % option)
    if options.binary:
        binary = os.path.abspath(options.binary)
    else:
        binary = shutil.which("quorvex")
        if binary is None:
            fail_usage(parser, "no quorvex on PATH: give the binary with --binary PATH")
        binary = os.path.abspath(binary)
    if not os.access(binary, os.X_OK):
        raise DriverError("the binary %s is not an executable file here (--binary)" % binary)
    options.binary = binary
    compare_args, merge_args = share_run_options(compare_args, merge_args)
    return options, absolute_compare_arguments(compare_args), merge_args


def say(line):
    """A line on standard error: progress and errors; standard output is merge's."""
    print(line, file=sys.stderr, flush=True)


def shard_name(index, count):
    return "shard %d of %d" % (index, count)


def shard_failure_message(index, count, result):
    name = shard_name(index, count)
    if result["error"]:
        return "%s failed: %s" % (name, result["error"])
    status = result["status"]
    how = "was killed by signal %d" % -status if status < 0 else "exited with status %d" % status
    message = "%s failed on %s: quorvex compare %s" % (name, result["host"], how)
    stderr = result["stderr"].strip()
    if stderr:
        if len(stderr) > STDERR_TAIL_CHARS:
            stderr = "..." + stderr[-STDERR_TAIL_CHARS:]
        message += "; its standard error:\n" + stderr
    return message


def connect(address, timeout):
    try:
        from distributed import Client
    except ImportError:
        raise DriverError(
            "%s has no `distributed` package: install it (Debian: apt-get install python3-distributed) "
            "or run the driver with a python3 that has it" % sys.executable
        )
    from distributed.comm.addressing import parse_address, parse_host_port

    try:
        scheme, location = parse_address(address)
        if scheme in ("tcp", "tls"):
            parse_host_port(location)
    except ValueError as error:
        raise DriverError(
            "--scheduler %s is not a scheduler address (%s); give one like tcp://HOST:8786" % (address, error)
        )
    try:
        client = Client(address, timeout=timeout, set_as_default=False)
    except (OSError, TimeoutError, ValueError) as error:
        reason = str(error)
        detail = "" if reason.startswith("Timed out") or not reason else " (%s)" % reason
        raise DriverError(
            "cannot reach the Dask scheduler at %s within %g s%s: check the address and that the scheduler "
            "runs, or wait longer with --timeout" % (address, timeout, detail)
        )
    try:
        client.wait_for_workers(1, timeout=timeout)
    except (OSError, TimeoutError):
        client.close()
        raise DriverError(
            "no Dask worker joined the scheduler at %s within %g s; start workers with "
            "`dask worker %s`, or wait longer with --timeout" % (address, timeout, address)
        )
    return client


def run_shards(client, options, compare_args, partials_dir):
    """Submits every shard, reports each as it finishes; returns the partial paths in shard order."""
    from distributed import Event, as_completed, wait

    count = options.shards
    width = len(str(count - 1))
    partials = [os.path.join(partials_dir, "shard-%0*d-of-%d.part" % (width, i, count)) for i in range(count)]
    run_id = uuid.uuid4().hex[:12]
    stop_name = "quorvex-dask-stop-" + run_id
    stop = Event(stop_name, client=client)
    futures = {}
    for i in range(count):
        arguments = ["compare"] + compare_args + ["--shard", "%d/%d" % (i, count), "--partial", partials[i]]
        future = client.submit(
            run_shard,
            options.binary,
            arguments,
            partials[i],
            stop_name,
            key="quorvex-shard-%d-of-%d-%s" % (i, count, run_id),
            pure=False,
            retries=0,
        )
        futures[future.key] = (i, future)

    def give_up():
        # The shards still queued return at once and the running ones kill their compare, so that
        # none writes into the partials folder after it is removed; cancelling is for the rest.
        all_futures = [future for _, future in futures.values()]
        try:
            stop.set()
            wait(all_futures, timeout=15)
        except Exception:
            pass
        client.cancel(all_futures, force=True)

    try:
        done = 0
        for future in as_completed([f for _, f in futures.values()], loop=client.loop, raise_errors=False):
            index = futures[future.key][0]
            if future.status == "error":
                error = future.exception()
                name = shard_name(index, count)
                raise DriverError("%s failed: its task ended with %s: %s" % (name, type(error).__name__, error))
            if future.status != "finished":
                name = shard_name(index, count)
                raise DriverError("%s failed: its task was %s on the cluster" % (name, future.status))
            result = future.result()
            if result["error"] or result["status"] not in SHARD_OK_STATUSES:
                raise DriverError(shard_failure_message(index, count, result))
            done += 1
            say("%s done (%.1f s) [%d/%d]" % (shard_name(index, count), result["seconds"], done, count))
    except BaseException:
        give_up()
        raise
    for i, path in enumerate(partials):
        if not os.path.isfile(path):
            raise DriverError(
                "%s's partial file %s is not visible on this machine: the partials folder must be on "
                "storage that the workers and this machine share" % (shard_name(i, count), path)
            )
    return partials


def merge(binary, partials, merge_args):
    try:
        return subprocess.run([binary, "merge"] + partials + merge_args, stdin=subprocess.DEVNULL).returncode
    except OSError as error:
        raise DriverError("cannot run %s merge: %s" % (binary, error.strerror or error))


def on_terminate(signum, frame):
    raise KeyboardInterrupt


def main(argv):
    # The scheduler's and the client's own log lines would drown the progress lines.
    logging.getLogger("distributed").setLevel(logging.CRITICAL)
    signal.signal(signal.SIGTERM, on_terminate)
    partials_dir = None
    remove_partials = False
    client = None
    try:
        options, compare_args, merge_args = parse_command_line(argv)
        if options.partials:
            partials_dir = os.path.abspath(options.partials)
            try:
                os.makedirs(partials_dir, exist_ok=True)
            except OSError as error:
                raise DriverError("cannot create the partials folder %s: %s" % (partials_dir, error.strerror))
        else:
            scratch = os.path.abspath(options.scratch)
            try:
                partials_dir = tempfile.mkdtemp(prefix=".quorvex-dask-", dir=scratch)
            except OSError as error:
                raise DriverError(
                    "cannot create a temporary folder in %s: %s (--scratch)" % (scratch, error.strerror)
                )
            remove_partials = True
        client = connect(options.scheduler, options.timeout)
        workers = len(client.scheduler_info().get("workers", {}))
        plural = "" if workers == 1 else "s"
        say("%d shards on %d worker%s at %s" % (options.shards, workers, plural, options.scheduler))
        started = time.monotonic()
        partials = run_shards(client, options, compare_args, partials_dir)
        say("all %d shards done (%.1f s); merging" % (options.shards, time.monotonic() - started))
        return merge(options.binary, partials, merge_args)
    except DriverError as error:
        say("%s: error: %s" % (PROG, error))
        return 2
    except KeyboardInterrupt:
        say("%s: interrupted; the shards were cancelled" % PROG)
        return 130
    except Exception as error:  # the cluster's own failures, in words rather than a traceback
        say("%s: error: %s: %s" % (PROG, type(error).__name__, error))
        return 2
    finally:
        if client is not None:
            try:
                client.close(timeout=5)
            except Exception:
                pass
        if remove_partials and partials_dir:
            shutil.rmtree(partials_dir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
