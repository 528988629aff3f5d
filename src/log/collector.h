// Ships log records to a Logstash-compatible collector over plain TCP when the
// program runs in a container. Records that cannot be sent yet wait in a spool
// file and go out later. The collector's address is a setting (LOGSTASH_HOST,
// LOGSTASH_PORT default 5000); without LOGSTASH_HOST nothing is shipped.
#pragma once
#include <string_view>

#include "log/log.h"

namespace qv {

// Called once when the process logger is configured.
void start_collector_if_in_container();
// Queues one record for the collector (no-op when the collector is off).
void collector_ship(LogLevel level, std::string_view message);

}  // namespace qv
