#pragma once
// Puts an environment variable back as it was when the object goes: a test
// that changes one (XDG_RUNTIME_DIR, HOME, ...) for a while.
#include <cstdlib>
#include <string>

namespace testing_support {

class SavedEnv {
public:
    explicit SavedEnv(const char* name) : name_(name)
    {
        const char* v = std::getenv(name);
        had_ = v != nullptr;
        if (had_)
            value_ = v;
    }
    ~SavedEnv()
    {
        if (had_)
            ::setenv(name_.c_str(), value_.c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    SavedEnv(const SavedEnv&) = delete;
    SavedEnv& operator=(const SavedEnv&) = delete;

private:
    std::string name_;
    bool had_ = false;
    std::string value_;
};

// Sets a variable (null: removes it) for the object's life, then puts it
// back as it was: a test that runs a program with another value and must
// meet it where that value puts it (its session under XDG_RUNTIME_DIR).
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : saved_(name)
    {
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }

private:
    SavedEnv saved_;
};

} // namespace testing_support
