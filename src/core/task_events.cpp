/*
 * Keeps a job number per thread; GenerationScope sets it and restores the previous one, so scopes
 * can nest.
 */
#include "core/task_events.h"

namespace bf::core {
namespace {

thread_local std::optional<std::int64_t> generation;

}  // namespace

std::optional<std::int64_t> current_generation() { return generation; }

GenerationScope::GenerationScope(std::int64_t value) : previous_(generation) { generation = value; }

GenerationScope::~GenerationScope() { generation = previous_; }

}  // namespace bf::core
