#include "app/upload_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstring>
#include <filesystem>
#include <memory>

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
  if (name.find("udf-") == std::string::npos) return false;
  for (const char* ext : {".java", ".kt", ".js", ".py", ".rb"})
    if (ends_with_ci(name, ext)) return true;
  return false;
}

// Writes a regular file without following a link planted at the target.
void write_new_file(const fs::path& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) throw Error("cannot write " + path.filename().string() + ": " + std::strerror(errno));
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      throw Error("cannot write " + path.filename().string() + ": " + std::strerror(e));
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  ::close(fd);
}

// Creates the folders of `relative` under `root`, refusing any existing link.
fs::path prepare_target(const fs::path& root, const std::string& relative) {
  std::vector<std::string> parts = split(relative, '/');
  fs::path current = root;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    current /= parts[i];
    std::error_code ec;
    auto st = fs::symlink_status(current, ec);
    if (!ec && fs::exists(st)) {
      if (fs::is_symlink(st) || !fs::is_directory(st)) throw Error("refusing to write through " + parts[i]);
    } else {
      fs::create_directory(current);
    }
  }
  return current / parts.back();
}

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};

}  // namespace

bool is_safe_archive_path(const std::string& name) {
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string::npos) return false;
  if (name.size() >= 2 && name[1] == ':') return false;  // drive letters
  for (const auto& part : split(name, '/'))
    if (part.empty() || part == "." || part == "..") return false;
  return true;
}

std::optional<std::string> extract_upload_zip(const std::string& zip_bytes, const std::string& dest_dir) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_buffer_create(zip_bytes.data(), zip_bytes.size(), 0, &error);
  if (!src) {
    std::string msg = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw Error(msg);
  }
  zip_t* raw = zip_open_from_source(src, ZIP_RDONLY, &error);
  if (!raw) {
    std::string msg = zip_error_strerror(&error);
    zip_source_free(src);
    zip_error_fini(&error);
    throw Error(msg);
  }
  zip_error_fini(&error);
  std::unique_ptr<zip_t, ZipCloser> archive(raw);

  auto read_entry = [&](zip_int64_t index, const std::string& name) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive.get(), index, 0, &st) != 0) throw Error(zip_strerror(archive.get()));
    zip_file_t* f = zip_fopen_index(archive.get(), index, 0);
    if (!f) throw Error(name + ": " + zip_strerror(archive.get()));
    std::string data;
    char buf[65536];
    for (;;) {
      zip_int64_t n = zip_fread(f, buf, sizeof buf);
      if (n < 0) {
        std::string msg = zip_file_strerror(f);
        zip_fclose(f);
        throw Error(name + ": " + msg);
      }
      if (n == 0) break;
      data.append(buf, static_cast<size_t>(n));
    }
    zip_fclose(f);
    return data;
  };

  fs::path root(dest_dir);
  std::optional<std::string> config;
  zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* raw_name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    if (!raw_name) continue;
    std::string name = raw_name;
    if (name.empty() || name.back() == '/') continue;  // folders
    std::string base = last_component(name);
    if (name.rfind("__MACOSX/", 0) == 0) continue;
    if (base.rfind("._", 0) == 0) continue;
    std::string lower = to_lower(name);
    bool yaml = (lower.size() > 5 && lower.ends_with(".yaml")) || (lower.size() > 4 && lower.ends_with(".yml"));
    if (yaml && lower.find("agents-config") == std::string::npos &&
        lower.find("global-config") == std::string::npos) {
      if (!is_safe_archive_path(base)) {
        log_warning("Skipping archive entry with an unsafe name: " + name);
        continue;
      }
      fs::path target = root / base;
      write_new_file(target, read_entry(i, name));
      if (!config || base.rfind("backup_", 0) == 0) config = target.string();
    } else if (is_udf_source(name)) {
      if (!is_safe_archive_path(name)) {
        log_warning("Skipping archive entry that would land outside the upload folder: " + name);
        continue;
      }
      fs::path target = prepare_target(root, name);
      write_new_file(target, read_entry(i, name));
    }
  }
  return config;
}

StoredUpload store_upload(const std::string& filename, const std::string& content) {
  bool is_zip = ends_with_ci(filename, ".zip");
  if (!is_zip && !ends_with_ci(filename, ".yaml") && !ends_with_ci(filename, ".yml"))
    throw UploadRefused("Only YAML or ZIP files are supported");
  prune_workspace_sessions();
  if (content.empty()) throw UploadRefused("Uploaded file is empty");

  StoredUpload out;
  out.session_dir = new_session_dir("upload");
  if (is_zip) {
    std::optional<std::string> config;
    try {
      config = extract_upload_zip(content, out.session_dir);
    } catch (const std::exception& e) {
      throw UploadRefused(std::string("Failed to extract ZIP: ") + e.what());
    }
    if (!config) throw UploadRefused("ZIP does not contain a YAML configuration file");
    out.config_path = *config;
    set_udf_path(out.session_dir);
  } else {
    std::string ext = fs::path(filename).extension().string();
    fs::path target = fs::path(out.session_dir) / (uuid4_hex() + ext);
    write_new_file(target, content);
    out.config_path = target.string();
    set_udf_path(out.session_dir);
  }
  return out;
}

}  // namespace qv
