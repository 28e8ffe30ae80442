// Sets (or, given no value, removes) an environment variable for one scope and
// puts back what was there before.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

class EnvScope {
public:
    EnvScope(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    EnvScope(const char* name, const char* value)
        : EnvScope(name, value ? std::optional<std::string>(value) : std::nullopt) {}
    EnvScope(const EnvScope&) = delete;
    EnvScope& operator=(const EnvScope&) = delete;
    ~EnvScope() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};
