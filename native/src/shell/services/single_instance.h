#pragma once
// One instance per session: the serving half (the calling half, and the names, are in hand_over.h).
// A later process that finds the name owned hands its arguments over and exits with status 0.
#include "shell/app.h"
#include "shell/services/hand_over.h"

#include <functional>
#include <string>
#include <vector>

namespace shell {

// Called on the service's own thread with the second process's arguments and working folder.
using SecondInstanceCallback = std::function<void(App&, std::vector<std::string> args, std::string cwd)>;
// The same without the application, for the testing seam.
using SecondInstanceReceiver = std::function<void(std::vector<std::string> args, std::string cwd)>;

class SingleInstanceService final : public Service {
  public:
    explicit SingleInstanceService(SecondInstanceCallback callback);
    ~SingleInstanceService() override; // stops serving
    std::string name() const override { return "single-instance"; }
    // Claims the name, or hands this process's arguments and working folder to the owner and ends
    // the process with status 0. Without a session bus it says so on standard error and succeeds.
    Result<void> start(App& app) override;
    // start without an application (tests): the receiver gets what later processes hand over.
    Result<void> start(const std::string& identifier, SecondInstanceReceiver receiver);
    void stop(App& app) override; // releases the name (before a restart too)
    void stop();

  private:
    struct Impl;
    SecondInstanceCallback callback_;
    std::unique_ptr<Impl> impl_;
};

} // namespace shell
