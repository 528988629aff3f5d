// The bootstrapper's banner: six lines of block characters spelling
// BOOTSTRAPPER, logged when the main flow starts. Constant; thread-safe.
#pragma once
#include <array>

namespace qv {

inline constexpr std::array<const char*, 6> kBootstrapperBanner = {
    "████    ███    ███   █████   ████  █████  ████    ███   ████   ████   █████  ████",
    "█   █  █   █  █   █    █    █        █    █   █  █   █  █   █  █   █  █      █   █",
    "████   █   █  █   █    █     ███     █    ████   █████  ████   ████   ████   ████",
    "█   █  █   █  █   █    █        █    █    █ █    █   █  █      █      █      █ █",
    "█   █  █   █  █   █    █        █    █    █  █   █   █  █      █      █      █  █",
    "████    ███    ███     █    ████     █    █   █  █   █  █      █      █████  █   █",
};

}  // namespace qv
