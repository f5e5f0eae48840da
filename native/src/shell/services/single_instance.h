#pragma once
// One instance per session. The first process owns "<identifier>.SingleInstance" (with "-" as "_")
// on the session bus and serves org.SingleInstance.DBus.ExecuteCallback(as args, s cwd) at
// "/" + that name with "." as "/". A later process calls it and exits with status 0.
#include "shell/app.h"

#include <functional>
#include <string>
#include <vector>

namespace shell {

// Called on the service's own thread with the second process's arguments and working folder.
using SecondInstanceCallback = std::function<void(App&, std::vector<std::string> args, std::string cwd)>;
// The same without the application, for the testing seam.
using SecondInstanceReceiver = std::function<void(std::vector<std::string> args, std::string cwd)>;

std::string single_instance_bus_name(const std::string& identifier);
std::string single_instance_object_path(const std::string& bus_name);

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
