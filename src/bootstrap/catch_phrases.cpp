/*
 * Builds a phrase from one adjective, one descriptor and one noun, each drawn uniformly from a
 * fixed list. The lists hold 25, 20 and 21 words, which gives 10500 combinations, so repeats are
 * possible.
 */
#include "bootstrap/catch_phrases.h"

#include <array>
#include <mutex>
#include <random>

namespace qv {
namespace {

constexpr std::array kAdjectives = {
    "Adaptive",   "Balanced",  "Centralized", "Configurable", "Cross-platform", "Distributed", "Durable",
    "Elastic",    "Enhanced",  "Federated",   "Focused",      "Integrated",     "Layered",     "Managed",
    "Modular",    "Optimized", "Persistent",  "Proactive",    "Resilient",      "Robust",      "Scalable",
    "Streamlined", "Synchronized", "Universal", "Versatile"};
constexpr std::array kDescriptors = {
    "asynchronous", "batched",     "bidirectional", "change-driven", "consistent", "continuous", "encrypted",
    "event-driven", "fault-tolerant", "high-volume", "incremental",  "low-latency", "multi-region", "ordered",
    "parallel",     "real-time",   "replicated",    "secure",        "stateful",   "transactional"};
constexpr std::array kNouns = {
    "archive",  "bridge",  "capability", "channel",  "conduit",  "data flow", "exchange", "feed",
    "framework", "gateway", "hub",        "interface", "ledger",  "mirror",    "pipeline", "relay",
    "solution", "stream",  "synchronizer", "throughput", "workflow"};

template <size_t N>
const char* pick(const std::array<const char*, N>& words, std::mt19937& rng) {
  // The distribution's bounds are inclusive, so N - 1 is the last index. N is deduced from each
  // array, so the lists may differ in length.
  return words[std::uniform_int_distribution<size_t>(0, N - 1)(rng)];
}

}  // namespace

std::string random_catch_phrase() {
  static std::mutex mu;
  // One generator serves all callers and is seeded from random_device on the first call. The mutex
  // is needed because an mt19937 must not be advanced from two threads at once, and all three
  // picks happen under one lock.
  static std::mt19937 rng{std::random_device{}()};
  std::lock_guard<std::mutex> lock(mu);
  return std::string(pick(kAdjectives, rng)) + " " + pick(kDescriptors, rng) + " " + pick(kNouns, rng);
}

}  // namespace qv
