#include "platform/shell_common.hpp"

#include <functional>
#include <mutex>

#include "platform/shell.hpp"

namespace sp::shell {

namespace {

struct FatalHook {
    std::mutex mutex;
    std::function<void(std::string_view)> hook;
};

FatalHook& fatal_hook() {
    static FatalHook hook;
    return hook;
}

}  // namespace

void on_fatal(std::function<void(std::string_view message)> hook) {
    std::lock_guard lock(fatal_hook().mutex);
    fatal_hook().hook = std::move(hook);
}

void before_fatal_exit(std::string_view message) {
    std::function<void(std::string_view)> hook;
    {
        std::lock_guard lock(fatal_hook().mutex);
        hook = fatal_hook().hook;
    }
    if (hook) hook(message);
}

}  // namespace sp::shell
