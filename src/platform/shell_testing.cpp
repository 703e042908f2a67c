#include "platform/shell_testing.hpp"

#include <thread>

#include "platform/shell_common.hpp"

namespace sp::shell::testing {

int run_with_worker(const AppConfig& config, const std::function<os::Result<void>()>& setup,
                    const std::function<void()>& work, std::function<void(RunEvent)> on_run_event) {
    std::thread worker;
    const int code = run(
        config,
        [&]() -> os::Result<void> {
            os::Result<void> done = setup();
            if (done) worker = std::thread(work);
            return done;
        },
        std::move(on_run_event));
    if (worker.joinable()) worker.join();
    return code;
}

void answer_folder_choice(std::optional<std::string> folder) { give_folder_answer(std::move(folder)); }

}  // namespace sp::shell::testing
