#pragma once
// A session of its own for a test: sets ORVANE_SESSION to a fresh unique
// name for the object's lifetime (child processes inherit it) and removes
// the session's folder with its named objects afterwards, restoring the
// previous value.
#include <string>

namespace testing_support {

class TempSession {
public:
    TempSession();
    ~TempSession();
    TempSession(const TempSession&) = delete;
    TempSession& operator=(const TempSession&) = delete;

    const std::string& name() const { return name_; }
    // The session's folder, where its objects are (made at construction by
    // the environment's rule; empty when the rule refused it).
    const std::string& folder() const { return folder_; }

private:
    std::string name_;
    std::string folder_;
    std::string previous_;
    bool hadPrevious_ = false;
};

} // namespace testing_support
