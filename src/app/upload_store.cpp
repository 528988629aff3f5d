/*
 * Stores an upload in a new session folder and returns the path of its configuration. A YAML file
 * is written under a generated name. A ZIP is opened from memory and planned entry by entry
 * against its declared sizes and the ZipLimits, then copied while the real byte counts are checked
 * again. Only configuration YAML, stored flat, and udf- source files are extracted, and everything
 * an extraction creates is removed, newest first, if any step fails.
 */
#include "app/upload_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/workspace.h"
#include "core/text.h"
#include "engine/udf_source_folder.h"
#include "log/log.h"

namespace fs = std::filesystem;

namespace qv {
namespace {

std::string last_component(const std::string& name) {
  auto pos = name.rfind('/');
  return pos == std::string::npos ? name : name.substr(pos + 1);
}

bool is_udf_source(const std::string& name) {
  // "udf-" may appear anywhere in the path, folder names included, and is matched
  // case-sensitively.
  if (name.find("udf-") == std::string::npos) return false;
  for (const char* ext : {".java", ".kt", ".js", ".py", ".rb"})
    if (ends_with_ci(name, ext)) return true;
  return false;
}

// A file opened for writing without following a link planted at the target.
class NewFile {
 public:
  explicit NewFile(const fs::path& path) : name_(path.filename().string()) {
    // O_NOFOLLOW makes the open fail when the final component is a symbolic link; an existing
    // regular file is truncated.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd_ < 0) throw Error("cannot write " + name_ + ": " + std::strerror(errno));
  }
  ~NewFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  void write(const char* p, size_t left) {
    // The loop is needed because write may store fewer bytes than asked, and it retries a call
    // interrupted by a signal.
    while (left > 0) {
      ssize_t n = ::write(fd_, p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw Error("cannot write " + name_ + ": " + std::strerror(errno));
      }
      p += n;
      left -= static_cast<size_t>(n);
    }
  }
  void close() {
    // The descriptor is cleared before closing, so the destructor never closes it a second time,
    // even when close fails and throws.
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throw Error("cannot write " + name_ + ": " + std::strerror(errno));
  }

 private:
  std::string name_;
  int fd_ = -1;
};

void write_new_file(const fs::path& path, const std::string& bytes) {
  NewFile file(path);
  file.write(bytes.data(), bytes.size());
  file.close();
}

// Creates the folders of `relative` under `root`, refusing any existing link;
// the folders it creates are added to `created`.
fs::path prepare_target(const fs::path& root, const std::string& relative, std::vector<fs::path>& created) {
  std::vector<std::string> parts = split(relative, '/');
  fs::path current = root;
  // Every part but the last is a folder: for lib/x/udf-a.py, lib and lib/x are checked or created,
  // and the file path is returned.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    current /= parts[i];
    std::error_code ec;
    auto st = fs::symlink_status(current, ec);
    // symlink_status does not follow links, so a link to a folder is seen as a link and refused.
    if (!ec && fs::exists(st)) {
      if (fs::is_symlink(st) || !fs::is_directory(st)) throw Error("refusing to write through " + parts[i]);
    } else {
      fs::create_directory(current);
      created.push_back(current);
    }
  }
  return current / parts.back();
}

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipCloser>;

ZipArchive open_archive(const std::string& zip_bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // With freep 0 the source does not take ownership of zip_bytes, so those bytes must outlive the
  // archive.
  zip_source_t* src = zip_source_buffer_create(zip_bytes.data(), zip_bytes.size(), 0, &error);
  if (!src) {
    std::string msg = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw Error(msg);
  }
  zip_t* raw = zip_open_from_source(src, ZIP_RDONLY, &error);
  if (!raw) {
    std::string msg = zip_error_strerror(&error);
    // When zip_open_from_source fails, the source stays with the caller, so it is freed here; on
    // success the archive owns it.
    zip_source_free(src);
    zip_error_fini(&error);
    throw Error(msg);
  }
  zip_error_fini(&error);
  return ZipArchive(raw);
}

// An entry the archive rules extract, with the sizes the archive declares.
struct ZipEntry {
  zip_uint64_t index = 0;
  std::string name;      // as stored
  std::string relative;  // where it goes under the destination folder
  bool yaml = false;     // a configuration candidate, stored flat
  zip_uint64_t size = 0;
  zip_uint64_t compressed_size = 0;
};

// Where an entry goes under the archive rules; nullopt for entries that are
// skipped.
std::optional<ZipEntry> classify_entry(const std::string& name) {
  if (name.empty() || name.back() == '/') return std::nullopt;  // folders
  std::string base = last_component(name);
  // Folders and macOS metadata, meaning __MACOSX/ entries and ._ files, are skipped.
  if (name.rfind("__MACOSX/", 0) == 0 || base.rfind("._", 0) == 0) return std::nullopt;
  std::string lower = to_lower(name);
  bool yaml = (lower.size() > 5 && lower.ends_with(".yaml")) || (lower.size() > 4 && lower.ends_with(".yml"));
  ZipEntry entry;
  entry.name = name;
  // Configuration YAML is stored by its base name, so conf/pipeline.yaml becomes pipeline.yaml.
  // YAML naming agents-config or global-config falls through to the udf test, which its extension
  // always fails.
  if (yaml && lower.find("agents-config") == std::string::npos && lower.find("global-config") == std::string::npos) {
    if (!is_safe_archive_path(base)) {
      log_warning("Skipping archive entry with an unsafe name: " + name);
      return std::nullopt;
    }
    entry.yaml = true;
    entry.relative = base;
    return entry;
  }
  if (!is_udf_source(name)) return std::nullopt;
  if (!is_safe_archive_path(name)) {
    log_warning("Skipping archive entry that would land outside the upload folder: " + name);
    return std::nullopt;
  }
  entry.relative = name;
  return entry;
}

// Refuses an entry that extracts (or declares it extracts) to `bytes`, when
// the archive's entries extracted so far, this one included, come to `total`.
void check_sizes(const ZipEntry& e, std::uint64_t bytes, std::uint64_t total, const ZipLimits& limits,
                 bool declared) {
  const char* verb = declared ? "declares" : "holds";
  if (bytes > limits.max_entry_bytes) {
    throw Error(fmt::format("{}: {} more than {} bytes once extracted, the limit for one file", e.name, verb,
                            limits.max_entry_bytes));
  }
  if (total > limits.max_total_bytes) {
    throw Error(fmt::format("{}: the archive {} more than {} bytes once extracted, the limit for one archive",
                            e.name, verb, limits.max_total_bytes));
  }
  // A zero compressed size is taken as 1 to avoid dividing by zero. Integer division rounds the
  // ratio down, and files at or under ratio_floor_bytes skip the ratio test.
  std::uint64_t compressed = std::max<std::uint64_t>(e.compressed_size, 1);
  if (bytes > limits.ratio_floor_bytes && bytes / compressed > limits.max_ratio) {
    throw Error(fmt::format("{}: {} more than {} times its compressed size of {} bytes once extracted", e.name,
                            verb, limits.max_ratio, e.compressed_size));
  }
}

// The entries to extract, in stored order, after checking the sizes they
// declare; nothing has been written yet.
std::vector<ZipEntry> plan_extraction(zip_t* archive, const ZipLimits& limits) {
  zip_int64_t count = zip_get_num_entries(archive, 0);
  // A negative count, which is the library's error value, is refused along with too many entries.
  if (count < 0 || static_cast<std::uint64_t>(count) > limits.max_entries) {
    throw Error(fmt::format("the archive holds {} entries, more than the limit of {}", count, limits.max_entries));
  }
  std::vector<ZipEntry> entries;
  std::uint64_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    auto index = static_cast<zip_uint64_t>(i);
    const char* raw_name = zip_get_name(archive, index, ZIP_FL_ENC_GUESS);
    if (!raw_name) continue;
    std::optional<ZipEntry> entry = classify_entry(raw_name);
    if (!entry) continue;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, index, 0, &st) != 0) throw Error(entry->name + ": " + zip_strerror(archive));
    entry->index = index;
    if (st.valid & ZIP_STAT_SIZE) entry->size = st.size;
    if (st.valid & ZIP_STAT_COMP_SIZE) entry->compressed_size = st.comp_size;
    // Only extracted entries count towards the total; skipped ones are never read.
    total += entry->size;
    // Declared sizes are checked before anything is written, so an archive refused here leaves no
    // files behind.
    check_sizes(*entry, entry->size, total, limits, true);
    entries.push_back(std::move(*entry));
  }
  return entries;
}

// Copies one entry into `target`, counting what is really read; returns the
// bytes written. The file is added to `created` once it exists.
std::uint64_t copy_entry(zip_t* archive, const ZipEntry& e, const fs::path& target, std::uint64_t total_before,
                         const ZipLimits& limits, std::vector<fs::path>& created) {
  std::unique_ptr<zip_file_t, ZipFileCloser> in(zip_fopen_index(archive, e.index, 0));
  if (!in) throw Error(e.name + ": " + zip_strerror(archive));
  NewFile out(target);
  // The target is recorded right after the open succeeds, so a failed open adds nothing to remove.
  created.push_back(target);
  std::vector<char> buf(64 * 1024);
  std::uint64_t written = 0;
  for (;;) {
    zip_int64_t n = zip_fread(in.get(), buf.data(), buf.size());
    if (n < 0) throw Error(e.name + ": " + zip_file_strerror(in.get()));
    if (n == 0) break;
    written += static_cast<std::uint64_t>(n);
    // The check runs before the chunk is written, so bytes beyond a limit never reach the disk,
    // whatever size the archive declared.
    check_sizes(e, written, total_before + written, limits, false);
    out.write(buf.data(), static_cast<size_t>(n));
  }
  out.close();
  return written;
}

// Removes what an extraction created, newest first.
void remove_created(const std::vector<fs::path>& created) {
  // Going newest first removes each file before its folder, so every created folder is empty when
  // its turn comes.
  for (auto it = created.rbegin(); it != created.rend(); ++it) {
    std::error_code ec;
    fs::remove(*it, ec);
  }
}

}  // namespace

bool is_safe_archive_path(const std::string& name) {
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string::npos) return false;
  if (name.size() >= 2 && name[1] == ':') return false;  // drive letters
  for (const auto& part : split(name, '/'))
    if (part.empty() || part == "." || part == "..") return false;
  return true;
}

std::optional<std::string> extract_upload_zip(const std::string& zip_bytes, const std::string& dest_dir,
                                              const ZipLimits& limits) {
  ZipArchive archive = open_archive(zip_bytes);
  std::vector<ZipEntry> entries = plan_extraction(archive.get(), limits);

  fs::path root(dest_dir);
  std::optional<std::string> config;
  std::vector<fs::path> created;
  std::uint64_t total = 0;
  try {
    for (const ZipEntry& e : entries) {
      // YAML goes straight under the root, which must already exist; two YAML entries with the
      // same base name write the same file, the later one truncating the earlier.
      fs::path target = e.yaml ? root / e.relative : prepare_target(root, e.relative, created);
      total += copy_entry(archive.get(), e, target, total, limits, created);
      // The first YAML is the configuration unless a later one starts with backup_, in which case
      // the last such backup_ file wins.
      if (e.yaml && (!config || e.relative.rfind("backup_", 0) == 0)) config = target.string();
    }
  } catch (...) {
    remove_created(created);
    throw;
  }
  return config;
}

StoredUpload store_upload(const std::string& filename, const std::string& content) {
  bool is_zip = ends_with_ci(filename, ".zip");
  if (!is_zip && !ends_with_ci(filename, ".yaml") && !ends_with_ci(filename, ".yml"))
    throw UploadRefused("Only YAML or ZIP files are supported");
  // prune_workspace_sessions runs before the empty check, so it runs even for an empty upload.
  prune_workspace_sessions();
  if (content.empty()) throw UploadRefused("Uploaded file is empty");

  StoredUpload out;
  out.session_dir = new_session_dir("upload");
  if (is_zip) {
    // A refused archive leaves no folder behind.
    auto refuse = [&](const std::string& message) {
      std::error_code ec;
      fs::remove_all(out.session_dir, ec);
      return UploadRefused(message);
    };
    std::optional<std::string> config;
    try {
      config = extract_upload_zip(content, out.session_dir);
    } catch (const std::exception& e) {
      throw refuse(std::string("Failed to extract ZIP: ") + e.what());
    }
    if (!config) throw refuse("ZIP does not contain a YAML configuration file");
    out.config_path = *config;
    set_udf_path(out.session_dir);
  } else {
    std::string ext = fs::path(filename).extension().string();
    // The stored name comes from uuid4_hex plus the original extension, so the uploaded file name
    // never forms the path.
    fs::path target = fs::path(out.session_dir) / (uuid4_hex() + ext);
    write_new_file(target, content);
    out.config_path = target.string();
    set_udf_path(out.session_dir);
  }
  return out;
}

}  // namespace qv
