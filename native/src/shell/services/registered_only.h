#pragma once
// Services the program registers but never uses: file access and notifications. They hold a
// place in the start order and refuse every page command (none is granted).
#include "shell/app.h"

namespace shell {

class FileAccessService final : public Service {
  public:
    std::string name() const override { return "fs"; }
    Result<void> start(App&) override { return {}; }
};

class NotificationService final : public Service {
  public:
    std::string name() const override { return "notification"; }
    Result<void> start(App&) override { return {}; }
};

} // namespace shell
