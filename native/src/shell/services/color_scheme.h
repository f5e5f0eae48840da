#pragma once
// Light or dark as the desktop prefers it. The settings portal publishes the preference
// (org.freedesktop.appearance color-scheme); GTK 3 does not read it, so this service follows it and
// sets GTK's prefer-dark setting, which every web view reports to its page as prefers-color-scheme
// and GTK's own dialogs follow. Without a portal, or with no preference, GTK's own theme decides.
#include "shell/app.h"

#include <memory>

namespace shell {

class ColorSchemeService final : public Service {
  public:
    ColorSchemeService();
    ~ColorSchemeService() override; // stops following
    std::string name() const override { return "color-scheme"; }
    // Watches for the portal on the session bus and reads the preference whenever the portal is
    // there, then follows its changes; all of it happens on the event loop, once it runs. The
    // portal is not started for this: a desktop that has one runs it. Without a session bus the
    // service does nothing.
    Result<void> start(App& app) override;
    void stop(App& app) override;

    struct State;

  private:
    std::shared_ptr<State> state_;
};

} // namespace shell
