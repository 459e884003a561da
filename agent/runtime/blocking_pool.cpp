/*
 * Defines the static id that asio::use_service uses to find the pool.
 */
#include "agent/runtime/blocking_pool.hpp"

namespace quarvel::agent::runtime {

asio::execution_context::id BlockingPool::id;

} // namespace quarvel::agent::runtime
