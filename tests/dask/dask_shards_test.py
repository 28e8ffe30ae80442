"""The Dask driver (tools/quorvex_dask.py) against a real local Dask cluster.

    python3 dask_shards_test.py QUORVEX_BINARY DRIVER_SCRIPT

Starts one scheduler and two workers on 127.0.0.1 (free ports, two threads
each, no dashboard), runs the driver on a small CSV pair and holds its outputs
against one `quorvex compare` of the same files; then a run whose shard fails
and a scheduler that is not there. The cluster is stopped on every way out:
at the end, on a failure, on SIGTERM from CTest's timeout, and by its own idle
and death timeouts should this process be killed outright.
"""

import atexit
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

BINARY = None
DRIVER = None
# The driver and the workers run under this interpreter: the one that has `distributed`.
PYTHON = sys.executable

# Each driver run is stopped after this long: a safety net, never reached when it works.
RUN_LIMIT_SECONDS = 60


class Cluster:
    """A scheduler and two workers on 127.0.0.1, each in its own process group."""

    def __init__(self, folder):
        self.folder = folder
        self.processes = []
        self.address = None

    def start(self):
        scheduler_file = os.path.join(self.folder, "scheduler.json")
        environment = dict(os.environ)
        # Safety nets for a test process killed outright: the scheduler ends when idle, the
        # workers when they lose the scheduler or outlive the test.
        environment["DASK_DISTRIBUTED__SCHEDULER__IDLE_TIMEOUT"] = "120s"
        self.spawn(
            [PYTHON, "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1", "--port", "0",
             "--no-dashboard", "--scheduler-file", scheduler_file],
            environment, "scheduler")
        deadline = time.monotonic() + 30
        while not os.path.exists(scheduler_file):
            self.check_alive()
            if time.monotonic() > deadline:
                raise RuntimeError("the Dask scheduler wrote no scheduler file within 30 s")
            time.sleep(0.05)
        while True:
            try:
                with open(scheduler_file) as f:
                    self.address = json.load(f)["address"]
                break
            except (ValueError, KeyError):
                time.sleep(0.05)
        for n in range(2):
            self.spawn(
                [PYTHON, "-m", "distributed.cli.dask_worker", self.address, "--host", "127.0.0.1",
                 "--nthreads", "2", "--no-nanny", "--no-dashboard", "--death-timeout", "20",
                 "--lifetime", "300s", "--local-directory", os.path.join(self.folder, "worker-%d" % n)],
                environment, "worker-%d" % n)
        self.wait_for_workers(2)

    def spawn(self, command, environment, name):
        log = open(os.path.join(self.folder, name + ".log"), "wb")
        process = subprocess.Popen(command, env=environment, stdin=subprocess.DEVNULL, stdout=log,
                                   stderr=subprocess.STDOUT, start_new_session=True)
        log.close()
        process.log_name = name
        self.processes.append(process)

    def check_alive(self):
        for process in self.processes:
            if process.poll() is not None:
                with open(os.path.join(self.folder, process.log_name + ".log"), errors="replace") as f:
                    raise RuntimeError("the Dask %s exited early:\n%s" % (process.log_name, f.read()[-3000:]))

    def wait_for_workers(self, count):
        # In a process of its own, so that this one never holds a Dask client of its own.
        waiter = subprocess.run(
            [PYTHON, "-c", "import sys; from distributed import Client\n"
             "with Client(sys.argv[1], timeout=30) as c: c.wait_for_workers(int(sys.argv[2]), timeout=30)",
             self.address, str(count)],
            stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=RUN_LIMIT_SECONDS)
        if waiter.returncode != 0:
            self.check_alive()
            raise RuntimeError("the Dask workers did not join the scheduler:\n" + waiter.stderr[-3000:])

    def stop(self):
        for process in self.processes:
            if process.poll() is None:
                try:
                    os.killpg(process.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        deadline = time.monotonic() + 10
        for process in self.processes:
            try:
                process.wait(timeout=max(0.1, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                try:
                    os.killpg(process.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                process.wait()

    def all_stopped(self):
        return all(process.poll() is not None for process in self.processes)


CLUSTER = None
FOLDER = None
RUNNING = None  # the driver or binary that run() waits for


def kill_group(process):
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def stop_everything():
    if RUNNING is not None:
        kill_group(RUNNING)
    if CLUSTER is not None:
        CLUSTER.stop()
    if FOLDER is not None:
        shutil.rmtree(FOLDER, ignore_errors=True)


def on_signal(signum, frame):
    stop_everything()
    os._exit(128 + signum)


def write_pair(folder):
    """An A/B pair with changed, added and removed rows, keys repeated on both sides, and
    more changed rows than --max-rows keeps."""
    a_rows = [(i, "name%d" % i, "%d.50" % (i * 3)) for i in range(1, 61)]
    a_rows.append((7, "seven again", "1.00"))
    b_rows = []
    for i, name, amount in a_rows[:60]:
        if i % 11 == 0:
            continue  # removed
        if i % 4 == 0:
            name = name.upper()  # changed
        if i % 9 == 0:
            amount = "%d.75" % (i * 3)
        b_rows.append((i, name, amount))
    b_rows += [(100 + i, "new%d" % i, "0.25") for i in range(8)]  # added
    b_rows.append((12, "twelve twice", "2.00"))
    b_rows.reverse()
    paths = []
    for name, rows in (("a.csv", a_rows), ("b.csv", b_rows)):
        path = os.path.join(folder, name)
        with open(path, "w") as f:
            f.write("id,name,amount\n")
            for row in rows:
                f.write("%d,%s,%s\n" % row)
        paths.append(path)
    return paths


def run(command, cwd):
    """Runs a command in a process group of its own, which stop_everything ends too."""
    global RUNNING
    process = subprocess.Popen(command, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, start_new_session=True)
    RUNNING = process
    try:
        stdout, stderr = process.communicate(timeout=RUN_LIMIT_SECONDS)
    except subprocess.TimeoutExpired:
        kill_group(process)
        stdout, stderr = process.communicate()
    finally:
        RUNNING = None
    return subprocess.CompletedProcess(command, process.returncode, stdout, stderr)


def stdout_without_run_details(text):
    """The counts line less its last field (the engine and the time) and the report's line less its
    size: what a sharded run and a single run write alike."""
    lines = text.splitlines()
    if lines:
        lines[0] = lines[0].rsplit(" | ", 1)[0]
    return [re.sub(r" \(\d+ [KMG]?B\)$", "", line) for line in lines]


def summary_without_run_details(text):
    summary = json.loads(text)
    for key in ("engine", "generated", "seconds"):
        summary["meta"].pop(key, None)
    return summary


def read_file(path, mode="r"):
    with open(path, mode) as f:
        return f.read()


def read_exports(folder):
    return {name: read_file(os.path.join(folder, name), "rb") for name in sorted(os.listdir(folder))}


class DaskShards(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(dir=FOLDER)
        self.a, self.b = write_pair(self.work)

    def driver(self, *arguments, scheduler=None, cwd=None):
        command = [PYTHON, DRIVER, "--scheduler", scheduler or CLUSTER.address, "--binary", BINARY]
        return run(command + list(arguments), cwd or self.work)

    def test_merged_outputs_match_one_compare(self):
        # Both write the same relative output paths, each from its own folder.
        single = os.path.join(self.work, "single")
        sharded = os.path.join(self.work, "sharded")
        os.makedirs(single)
        os.makedirs(sharded)
        outputs = ["--max-rows", "3", "--json", "summary.json", "--export-dir", "exports", "-o", "report.html"]
        direct = run([BINARY, "compare", "../a.csv", "../b.csv", "--key", "id"] + outputs, single)
        self.assertEqual(direct.returncode, 1, direct.stderr)
        driven = self.driver("--shards", "3", "--", "../a.csv", "../b.csv", "--key", "id", "--", *outputs,
                             cwd=sharded)
        self.assertEqual(driven.returncode, direct.returncode, driven.stderr)
        self.assertEqual(stdout_without_run_details(driven.stdout), stdout_without_run_details(direct.stdout))
        for i in range(3):
            self.assertRegex(driven.stderr, r"(?m)^shard %d of 3 done \(\d+\.\d s\)" % i)
        self.assertEqual(
            summary_without_run_details(read_file(os.path.join(sharded, "summary.json"))),
            summary_without_run_details(read_file(os.path.join(single, "summary.json"))))
        self.assertEqual(read_exports(os.path.join(sharded, "exports")),
                         read_exports(os.path.join(single, "exports")))
        self.assertGreater(os.path.getsize(os.path.join(sharded, "report.html")), 0)
        # The temporary partials folder is gone.
        self.assertEqual(sorted(os.listdir(sharded)), ["exports", "report.html", "summary.json"])

    def test_summary_on_the_compare_side_and_kept_partials(self):
        # --summary among the compare options makes the merge a summary run too (its partials hold
        # counts only); --fail-on-dups on the merge side gives its exit status; --partials keeps the
        # shards' files.
        direct = run([BINARY, "compare", "a.csv", "b.csv", "--key", "id", "--summary", "--fail-on-dups"],
                     self.work)
        self.assertEqual(direct.returncode, 3, direct.stderr)
        driven = self.driver("--shards", "3", "--partials", "kept", "--", "a.csv", "b.csv", "--key", "id",
                             "--summary", "--", "--fail-on-dups")
        self.assertEqual(driven.returncode, 3, driven.stderr)
        self.assertEqual(stdout_without_run_details(driven.stdout), stdout_without_run_details(direct.stdout))
        self.assertEqual(sorted(os.listdir(os.path.join(self.work, "kept"))),
                         ["shard-0-of-3.part", "shard-1-of-3.part", "shard-2-of-3.part"])

    def test_a_failing_shard_is_named_and_stops_the_run(self):
        # A binary that reads a missing file for shard 1 only.
        wrapper = os.path.join(self.work, "quorvex-wrapper.sh")
        with open(wrapper, "w") as f:
            f.write('#!/bin/sh\ncase "$*" in *"--shard 1/3"*) exec "%s" compare "%s" "%s" --key id '
                    '--shard 1/3 --partial "$PWD/never.partial";; esac\nexec "%s" "$@"\n'
                    % (BINARY, os.path.join(self.work, "missing.csv"), self.b, BINARY))
        os.chmod(wrapper, 0o755)
        command = [PYTHON, DRIVER, "--scheduler", CLUSTER.address, "--binary", wrapper, "--shards", "3",
                   "--", "a.csv", "b.csv", "--key", "id", "--", "--summary"]
        driven = run(command, self.work)
        self.assertEqual(driven.returncode, 2, driven.stderr)
        self.assertIn("quorvex_dask: error: shard 1 of 3 failed on ", driven.stderr)
        self.assertIn("quorvex compare exited with status 2; its standard error:", driven.stderr)
        self.assertIn("missing.csv", driven.stderr)
        self.assertEqual(driven.stdout, "")
        self.assertEqual(sorted(os.listdir(self.work)), ["a.csv", "b.csv", "quorvex-wrapper.sh"])

    def test_an_unreachable_scheduler_is_a_worded_error(self):
        # A port that was free a moment ago: nothing listens there.
        import socket
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        started = time.monotonic()
        driven = self.driver("--shards", "2", "--timeout", "2", "--", "a.csv", "b.csv", "--key", "id",
                             scheduler="tcp://127.0.0.1:%d" % port)
        self.assertEqual(driven.returncode, 2, driven.stderr)
        self.assertIn("quorvex_dask: error: cannot reach the Dask scheduler at tcp://127.0.0.1:%d within 2 s"
                      % port, driven.stderr)
        self.assertLess(time.monotonic() - started, RUN_LIMIT_SECONDS)
        self.assertEqual(sorted(os.listdir(self.work)), ["a.csv", "b.csv"])

    def test_command_line_mistakes(self):
        cases = [
            (["--shards", "0", "--", "a.csv", "b.csv", "--key", "id"], "--shards must be at least 1, not 0"),
            (["--shards", "2"], "give the compare part after --: A B --key K [compare options]"),
            (["--shards", "2", "--", "a.csv", "b.csv", "--key", "id", "--shard", "0/2"],
             "--shard is set by the driver for each shard; leave it out"),
            (["--shards", "2", "--", "-", "b.csv", "--key", "id"],
             "standard input cannot be split into shards: give A as a file every worker can read"),
        ]
        for arguments, message in cases:
            with self.subTest(arguments=arguments):
                driven = self.driver(*arguments)
                self.assertEqual(driven.returncode, 2, driven.stderr)
                self.assertIn("quorvex_dask: error: " + message, driven.stderr)


def main():
    global BINARY, DRIVER, CLUSTER, FOLDER
    if len(sys.argv) != 3:
        print("usage: dask_shards_test.py QUORVEX_BINARY DRIVER_SCRIPT", file=sys.stderr)
        return 2
    BINARY, DRIVER = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    if subprocess.run([PYTHON, "-c", "import distributed"], stdin=subprocess.DEVNULL,
                      capture_output=True).returncode != 0:
        print("%s has no `distributed` package: install python3-distributed (scripts/install-deps.sh --test)"
              % PYTHON, file=sys.stderr)
        return 1
    FOLDER = tempfile.mkdtemp(prefix="quorvex-dask-test-")
    atexit.register(stop_everything)
    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    CLUSTER = Cluster(FOLDER)
    try:
        CLUSTER.start()
        result = unittest.main(argv=[sys.argv[0], "-v"], exit=False).result
    finally:
        CLUSTER.stop()
    left = [p.log_name for p in CLUSTER.processes if p.poll() is None]
    if left:
        print("left running: " + ", ".join(left), file=sys.stderr)
        return 1
    failed = len(result.failures) + len(result.errors)
    print("%d passed, %d failed" % (result.testsRun - failed, failed))
    return 0 if failed == 0 and result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
