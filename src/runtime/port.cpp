#include "runtime/port.hpp"

#include "platform/os/files.hpp"
#include "platform/os/loopback.hpp"
#include "platform/os/text.hpp"

namespace sp {

std::optional<std::uint16_t> parse_port_file(std::string_view content) {
    if (!os::is_valid_utf8(content)) return std::nullopt;
    std::string_view text = os::trim_unicode_whitespace(content);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) return std::nullopt;
    }
    if (value == 0) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

bool port_is_free(std::uint16_t port) { return os::can_listen_on_loopback(port); }

std::optional<std::filesystem::path> port_file_path(const App& app) {
    if (!app.data_dir) return std::nullopt;
    return *app.data_dir / PORT_FILE_NAME;
}

namespace {

// A port is this launch's when it is free and no other launch claims it.
// Where the claims file cannot be used, a free port is enough.
std::optional<PortChoice> claim_port(const App& app, std::uint16_t port, std::string source) {
    os::FileLock claim;
    if (app.data_dir) claim = os::claim_byte(*app.data_dir / PORT_CLAIMS_FILE_NAME, port);
    if (claim.held_elsewhere || !port_is_free(port)) return std::nullopt;
    return PortChoice{port, std::move(source), std::move(claim.fd)};
}

}  // namespace

PortChoice choose_port_and_source(const App& app) {
    if (auto path = port_file_path(app)) {
        if (auto content = os::read_small_file(*path, PORT_FILE_MAX_BYTES))
            if (auto saved = parse_port_file(*content))
                if (auto choice = claim_port(app, *saved, "saved")) return std::move(*choice);
    }
    for (std::uint16_t port = FALLBACK_PORT_FIRST; port <= FALLBACK_PORT_LAST; ++port)
        if (auto choice = claim_port(app, port, "fixed list")) return std::move(*choice);
    // A port the system hands out is nobody's yet, but it is claimed all the
    // same: the port file brings it back next time.
    for (int tries = 0; tries < 3; ++tries)
        if (auto port = os::system_assigned_loopback_port())
            if (auto choice = claim_port(app, *port, "system")) return std::move(*choice);
    return {FALLBACK_PORT_FIRST, "fixed list, none free", std::nullopt};
}

void write_port_file(const App& app, std::uint16_t port) {
    auto path = port_file_path(app);
    if (!path) return;
    (void)os::create_private_folders(path->parent_path());
    (void)os::write_file(*path, std::to_string(port));
}

}  // namespace sp
