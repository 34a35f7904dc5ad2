#pragma once
// One running instance per app identity and user ("AppSingleInstance=1"): the first process
// owns the identity's name on the session bus (GApplication's unique-instance mechanism); a
// later one hands its arguments to it and ends. Without a session bus every process runs alone.
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pagelark::platform {

class TSingleInstance {
public:
    // Arguments of a later launch, argument 0 excluded; called on the main thread.
    using TSecondInstanceHandler = std::function<void(const std::vector<std::string>& args)>;

    TSingleInstance(const std::string& appId, TSecondInstanceHandler onSecondInstance);
    ~TSingleInstance();
    TSingleInstance(const TSingleInstance&) = delete;
    TSingleInstance& operator=(const TSingleInstance&) = delete;

    // True when this process is the first (it goes on starting up and is told of later
    // launches while its main loop runs); false when an instance already runs and has been given
    // argv, in which case this process should end with code 0.
    bool Claim(int argc, char** argv);

private:
    struct Impl;
    std::unique_ptr<Impl> FImpl;
};

// The page call that tells the first instance's page of a later launch:
// appOnSecondInstance(["arg1", ...]) when the page defines it.
std::string SecondInstanceScript(const std::vector<std::string>& args);

}  // namespace pagelark::platform
