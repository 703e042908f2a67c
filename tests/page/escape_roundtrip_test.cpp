// Escaped texts read back by a real JavaScript parser (node).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "hex.hpp"
#include "page/page_messaging.hpp"
#include "platform/os/process.hpp"
#include "platform/os/text.hpp"
#include "test_support.hpp"

namespace sp {
namespace {

std::string utf8(char32_t c) {
    std::string out;
    os::append_utf8(out, c);
    return out;
}

// Random valid UTF-8, weighted towards what can break a string literal.
std::string random_text(std::mt19937& rng) {
    static const std::vector<std::string> tricky = {
        "'", "\"", "\\", "\n", "\r", "\r\n", utf8(0x2028), utf8(0x2029), "</script>",
        std::string(1, '\0'), "\t", "\x0b", "\x0c", "\x1b", "\x7f", "`", "${x}", "\\u0041",
        "\\x41", "\\\n", "\\'", utf8(0x1F600), utf8(0x10FFFF), utf8(0x10000), utf8(0xFEFF),
        utf8(0xFFFF), utf8(0x3000), "引擎", utf8(0x85), utf8(0xA0)};
    std::uniform_int_distribution<int> length(0, 24), pick(0, 9), ascii(0x20, 0x7e);
    std::uniform_int_distribution<std::size_t> tricky_pick(0, tricky.size() - 1);
    std::uniform_int_distribution<char32_t> control(0, 0x1F), bmp(0x80, 0xD7FF),
        astral(0x10000, 0x10FFFF);
    std::string text;
    for (int n = length(rng); n > 0; --n) {
        switch (pick(rng)) {
        case 0: case 1: case 2: case 3: text += tricky[tricky_pick(rng)]; break;
        case 4: text += utf8(control(rng)); break;
        case 5: text += utf8(bmp(rng)); break;
        case 6: text += utf8(astral(rng)); break;
        default: text += static_cast<char>(ascii(rng));
        }
    }
    return text;
}

// Each record is the expected value in hex and the escaped text, one a line
// (escaped text holds no line feed). node parses them in chunks, as the page
// would, and compares.
constexpr const char* CHECKER = R"(
const fs = require('fs'), vm = require('vm');
const lines = fs.readFileSync(process.argv[2], 'utf8').split('\n');
let checked = 0;
for (let at = 0; at + 1 < lines.length; at += 2000) {
  const expected = [], literals = [];
  for (let i = at; i < Math.min(at + 2000, lines.length - 1); i += 2) {
    expected.push(lines[i]);
    literals.push("'" + lines[i + 1] + "'");
  }
  const values = vm.runInThisContext('[' + literals.join(',') + ']');
  if (values.length !== expected.length) throw new Error('chunk at ' + at + ' parsed to ' + values.length);
  values.forEach((value, k) => {
    const got = Buffer.from(value, 'utf8').toString('hex');
    if (got !== expected[k]) throw new Error('record ' + (at / 2 + k) + ': got ' + got + ', want ' + expected[k]);
  });
  checked += values.length;
}
console.log('checked ' + checked);
)";

TEST(EscapeRoundTrip, NodeReadsBackEveryTextLessItsCarriageReturns) {
    constexpr int COUNT = 300000;
    auto dir = std::filesystem::temp_directory_path() /
               ("sp-escape-" + std::to_string(os::current_pid()));
    std::filesystem::create_directories(dir);
    {
        std::mt19937 rng(20261214);
        std::ofstream records(dir / "records.txt", std::ios::binary);
        for (int i = 0; i < COUNT; ++i) {
            std::string text = random_text(rng);
            ASSERT_TRUE(os::is_valid_utf8(text));
            std::string expected = text;
            std::erase(expected, '\r');
            records << test::hex(expected) << '\n' << escape_script_string(text) << '\n';
        }
        std::ofstream(dir / "check.js") << CHECKER;
    }
    os::Command command;
    command.program = "node";
    command.args = {(dir / "check.js").string(), (dir / "records.txt").string()};
    command.std_out = os::Stdio::Pipe;
    command.std_err = os::Stdio::Pipe;
    auto spawned = os::spawn(command);
    ASSERT_TRUE(spawned) << spawned.error().text;
    auto output = test::drain_output(spawned->std_out, spawned->std_err,
                                  std::chrono::steady_clock::now() + std::chrono::minutes(2));
    auto status = os::wait(*spawned);
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(output);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0u) << output->err;
    EXPECT_EQ(output->out, "checked " + std::to_string(COUNT) + "\n") << output->err;
}

}  // namespace
}  // namespace sp
