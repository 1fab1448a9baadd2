// SPDX-License-Identifier: MIT
// The simulator's settings, each defined once: its environment variable,
// its launcher option, its parser and its help line. The preload library
// reads the variables; the launcher turns its options into the same
// variables, so both go through the same parsers.
#pragma once

#include "config.hpp"

#include <cstddef>
#include <span>
#include <string_view>

namespace sim {

// How repeated launcher options of one setting combine.
enum class Join : std::uint8_t {
    last, // the last one counts
    comma, // joined by commas
    blank, // joined by blanks
    flag, // an option without a value, meaning "1"
};

struct Setting {
    const char* variable; // SPIDEV_SIM_...
    const char* option; // --... or nullptr
    const char* value; // what the option takes, for the help
    const char* help;
    bool (*parse)(Config&, std::string_view);
    Join join;
    bool setup; // part of the board's set-up (see board_setup_digest)
};

std::span<const Setting> settings();
const Setting* setting_for_option(std::string_view option);
const Setting* setting_for_variable(std::string_view variable);

// Reads every setting through `lookup` (getenv, say; an empty value counts
// as unset) into `config`, and checks them against each other. On a bad
// value returns false with `bad` naming the setting (nullptr when settings
// conflict) and `why` holding a one-line message naming setting and value.
bool settings_read(Config& config, const char* (*lookup)(const char*), const Setting*& bad, std::span<char> why);

// The first SPIDEV_SIM_* variable of `env` that is no setting (a typo, say),
// or nullptr. SPIDEV_SIM_LIBRARY, the launcher's own, is known.
const char* settings_unknown_variable(char* const* env);

// Digest of the set-up settings' text as `lookup` gives them: the board is
// set up again only when it changes.
std::uint64_t settings_setup_digest(const char* (*lookup)(const char*));

} // namespace sim
