/*
 * Defines the storage client's inputs and results and how some of them map to JSON. A record that
 * travels as JSON has a JsonFields overload pairing each key with a member, and the codec's Encode
 * and DecodeInto work from that list. The upload requests and FileStream have none, because they
 * carry byte streams.
 */
#pragma once
// Records exchanged with the platform's file storage.

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>

#include "remote/byte_stream.hpp"
#include "wire/types/json_codec.hpp"

namespace dbpg::remote::storage_client {

// Metadata of a stored file.
struct ResponseFileMeta {
  std::string RelativePath;
  std::string Name;
  std::string OriginalName;
  std::string BucketName;
  bool IsDirectory = false;
  std::string CreateDate;  // RFC 3339
  bool IsTemporary = false;
  std::int64_t TimeToLiveNanoseconds = 0;
};
// The argument carries only the type, so no record is needed to list its fields.
// Argument-dependent lookup finds the overload through that type, so it belongs in the record's
// namespace. A new member needs an entry here as well, or it is not decoded.
constexpr auto JsonFields(std::type_identity<ResponseFileMeta>) {
  return std::tuple{wire::types::Field("relative_path", &ResponseFileMeta::RelativePath),
                    wire::types::Field("name", &ResponseFileMeta::Name),
                    wire::types::Field("original_name", &ResponseFileMeta::OriginalName),
                    wire::types::Field("bucket_name", &ResponseFileMeta::BucketName),
                    wire::types::Field("is_directory", &ResponseFileMeta::IsDirectory),
                    wire::types::Field("create_date", &ResponseFileMeta::CreateDate),
                    wire::types::Field("is_temporary", &ResponseFileMeta::IsTemporary),
                    wire::types::Field("time_to_live_nanoseconds", &ResponseFileMeta::TimeToLiveNanoseconds)};
}

struct RequestPutFile {
  std::shared_ptr<remote::ByteStream> File;  // read once
  std::string Filename;
};

struct RequestPutFileTmp {
  std::shared_ptr<remote::ByteStream> File;  // read once
  std::string Filename;
  // In nanoseconds: one minute is 60000000000. The 64-bit range reaches about 292 years.
  std::int64_t TimeToLiveNanoseconds = 0;
};

struct RequestMoveToStaticStorage {
  // Also becomes the end of the request's URL path.
  std::string RelativeStaticPath;
  std::string BucketName;
  std::string FileName;
};
constexpr auto JsonFields(std::type_identity<RequestMoveToStaticStorage>) {
  return std::tuple{wire::types::Field("relative_static_path", &RequestMoveToStaticStorage::RelativeStaticPath),
                    wire::types::Field("bucket_name", &RequestMoveToStaticStorage::BucketName),
                    wire::types::Field("file_name", &RequestMoveToStaticStorage::FileName)};
}

// Sent under its field name, "TimeToLiveNanoseconds".
struct RequestMakeTemporary {
  std::int64_t TimeToLiveNanoseconds = 0;
};
constexpr auto JsonFields(std::type_identity<RequestMakeTemporary>) {
  // Declared is used here instead of Field, with the key spelled like the member and not in snake
  // case as in the other records.
  return std::tuple{wire::types::Declared("TimeToLiveNanoseconds", &RequestMakeTemporary::TimeToLiveNanoseconds)};
}

// A stored file as read: the open body (the caller closes it) and its declared length.
struct FileStream {
  std::shared_ptr<remote::ByteStream> Body;
  // Distinct from 0, which is a declared empty file.
  std::int64_t Length = -1;  // -1 when not declared
};

}  // namespace dbpg::remote::storage_client
