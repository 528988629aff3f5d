// Limits on what the program accepts from outside (requests, uploads, hub
// answers, documents, archives). One place, so that an operator who meets a
// refusal can find the value, and so that every reader applies the same one.
// Constants only; thread-safe.
#pragma once
#include <cstddef>
#include <cstdint>

namespace qv::limits {

// Deepest nesting of arrays and objects accepted in any JSON the program
// parses (request bodies, hub and scheduler answers, files).
inline constexpr int kJsonMaxDepth = 512;

// YAML: nodes produced after alias expansion, and bytes of scalar text
// produced after alias expansion: the larger of the fixed floor and a
// multiple of the input's size.
inline constexpr std::size_t kYamlMaxNodes = 5'000'000;
inline constexpr std::size_t kYamlExpandedBytesFloor = 64u * 1024 * 1024;
inline constexpr std::size_t kYamlExpandedBytesFactor = 50;

// HTTP request bodies: JSON routes, and uploads (multipart).
inline constexpr std::size_t kJsonBodyMaxBytes = 4u * 1024 * 1024;
inline constexpr std::size_t kUploadBodyMaxBytes = 256u * 1024 * 1024;

// ZIP extraction.
inline constexpr std::size_t kZipMaxEntries = 10'000;
inline constexpr std::uint64_t kZipMaxEntryBytes = 256ull * 1024 * 1024;
inline constexpr std::uint64_t kZipMaxTotalBytes = 1024ull * 1024 * 1024;
inline constexpr std::uint64_t kZipMaxRatio = 200;  // uncompressed / compressed, per entry
// Entries that extract to no more than this are not judged by their ratio
// (small text files of repeated lines compress far better than 200 to 1).
inline constexpr std::uint64_t kZipRatioFloorBytes = 1024ull * 1024;

// Slow clients: seconds a connection may take to send its request, and the
// web server's worker count.
inline constexpr int kHttpReadTimeoutSeconds = 10;
inline constexpr int kHttpWriteTimeoutSeconds = 30;
inline constexpr int kHttpWorkerThreads = 96;
// A request refused before its body was read: how long the server goes on
// reading (and dropping) that body before it closes the connection.
inline constexpr int kHttpRefusedBodyDrainSeconds = 2;

// A login may take this long, answer included: a hub address where
// something accepts connections but never answers fails instead of holding
// the request.
inline constexpr long kLoginTimeoutSeconds = 20;

// A page of a run's log (GET /api/run/current with `since`): at most this
// many lines and, past the first line, this many bytes of text.
inline constexpr std::size_t kRunLogPageLines = 2000;
inline constexpr std::size_t kRunLogPageBytes = 1024u * 1024;
// Findings of the upload check sent with the upload's answer (the counts
// always cover them all).
inline constexpr std::size_t kUploadFindingsShown = 200;

// Names (schemas, tables, connections) longer than this are refused.
inline constexpr std::size_t kMaxNameBytes = 255;
// File names the program makes from names (the converter's output files):
// the longest name a Linux file system takes for one path component.
inline constexpr std::size_t kMaxFileNameBytes = 255;

// Function sources: the largest source file read, and how many folder
// entries one search for a source may visit (below each searched folder).
inline constexpr std::size_t kUdfSourceMaxBytes = 4u * 1024 * 1024;
inline constexpr std::size_t kUdfSearchMaxEntries = 200'000;

// Assistant tool server. One protocol message (a stdio line or an HTTP body);
// sessions of the HTTP transports, how long an idle one is kept, and how many
// event streams may be open at once (each holds one web server worker);
// the interval of the comment lines that keep a stream alive and show that
// its client has gone.
inline constexpr std::size_t kMcpMessageMaxBytes = 4u * 1024 * 1024;
inline constexpr std::size_t kMcpMaxSessions = 1000;
inline constexpr int kMcpSessionIdleSeconds = 3600;
inline constexpr std::size_t kMcpMaxOpenStreams = 32;
inline constexpr int kMcpStreamHeartbeatMillis = 1000;
// Events waiting for a stream whose client does not read them: past this the
// stream is ended (the client reconnects) instead of holding them all.
inline constexpr std::size_t kMcpMaxQueuedEvents = 1000;

// Bootstrapper: how long one probe of the hub (readiness, saved token) may
// take, and the largest certificate file it uploads.
inline constexpr long kHubProbeTimeoutSeconds = 30;
inline constexpr std::uintmax_t kCertificateMaxBytes = 16u * 1024 * 1024;

// Hub reads made ahead of time during entity creation: how many may be in
// flight at once (the default and the accepted range), how many tables ahead
// of the one being processed they may run (a multiple of the concurrency),
// and the longest Retry-After a throttled read waits before its one retry.
inline constexpr int kHubConcurrencyDefault = 4;
inline constexpr int kHubConcurrencyMin = 1;
inline constexpr int kHubConcurrencyMax = 64;
// Idle hub connections a client keeps open for reuse (curl's cache, shared by
// every thread of the client). Above the most reads in flight, so parallel
// reads never close and reopen connections.
inline constexpr long kHubConnectionCache = kHubConcurrencyMax + 8;
// Connections a listening server queues before it accepts them.
inline constexpr int kListenBacklog = 128;
inline constexpr int kReadAheadTablesPerRead = 4;
inline constexpr double kRetryAfterMaxSeconds = 30.0;
inline constexpr double kRetryAfterDefaultSeconds = 1.0;

}  // namespace qv::limits
