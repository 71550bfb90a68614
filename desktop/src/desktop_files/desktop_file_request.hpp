#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace quillon {

// The typed records of the six file requests, read from the internal request
// object (snake_case members). A member `type` is ignored; null counts as
// absent for the optional fields.

struct FileReadRequest {
  std::string path;
  std::optional<std::uint64_t> range_start;  // 1-indexed; 0 means none
  std::optional<std::uint64_t> range_end;    // inclusive
  std::optional<std::uint64_t> max_full_bytes;
  std::optional<std::uint64_t> max_result_bytes;
};

// Writes and appends share one record.
struct FileWriteRequest {
  std::string path;
  std::string content;  // text, or base64 text when is_base64
  bool is_base64 = false;
  std::optional<std::string> allowed_root;
};

// Stat, remove and list carry only their path.
struct FilePathRequest {
  std::string path;
};

// Each fails with "Invalid JSON: " followed by what was wrong: a required
// member that is missing ("missing field `path`") or a member of the wrong
// type ("invalid type: integer `5`, expected a string").
Result<FileReadRequest> decode_file_read_request(const nlohmann::json& request);
Result<FileWriteRequest> decode_file_write_request(const nlohmann::json& request);
Result<FilePathRequest> decode_file_path_request(const nlohmann::json& request);

}  // namespace quillon
