#include "http/response.h"

#include <map>

#include "base/text.h"

namespace quorvin::http {

Response Response::json(const Json& value, int status) {
  return bytes(json::compact(value), "application/json", status);
}

Response Response::text(std::string text, int status) {
  return bytes(std::move(text), "text/plain; charset=utf-8", status);
}

Response Response::html(std::string page, int status) {
  return bytes(std::move(page), "text/html; charset=utf-8", status);
}

Response Response::bytes(std::string bytes, std::string content_type, int status) {
  Response response;
  response.status = status;
  response.body = std::move(bytes);
  response.headers.add("content-type", std::move(content_type));
  return response;
}

Response Response::file(const Path& file) {
  Response response = bytes("", content_type_of(file));
  response.body_file = file;
  return response;
}

Response Response::redirect(std::string location, int status) {
  Response response;
  response.status = status;
  response.headers.add("location", std::move(location));
  return response;
}

Response&& Response::with_header(std::string name, std::string value) && {
  headers.set(std::move(name), std::move(value));
  return std::move(*this);
}

Response&& Response::as_download(std::string_view name) && {
  const std::string encoded = percent_encode(name);
  return std::move(*this).with_header("content-disposition", encoded == name
                                                                 ? "attachment; filename=\"" + encoded + "\""
                                                                 : "attachment; filename*=utf-8''" + encoded);
}

Error::Error(int status, const Json& detail)
    : std::runtime_error(json::display(detail)), response_(Response::json({{"detail", detail}}, status)) {}

Error Error::with_body(int status, const Json& body) {
  Error error(status, body);
  error.response_ = Response::json(body, status);
  return error;
}

std::string content_type_of(const Path& file) {
  static const std::map<std::string_view, std::string_view> TYPES = {
      {".avif", "image/avif"},
      {".bmp", "image/bmp"},
      {".css", "text/css"},
      {".csv", "text/csv"},
      {".doc", "application/msword"},
      {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {".gif", "image/gif"},
      {".htm", "text/html"},
      {".html", "text/html"},
      {".ico", "image/vnd.microsoft.icon"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".js", "text/javascript"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".md", "text/markdown"},
      {".mjs", "text/javascript"},
      {".mp3", "audio/mpeg"},
      {".mp4", "video/mp4"},
      {".otf", "font/otf"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".ppt", "application/vnd.ms-powerpoint"},
      {".pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {".svg", "image/svg+xml"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain"},
      {".wasm", "application/wasm"},
      {".wav", "audio/x-wav"},
      {".webm", "video/webm"},
      {".webmanifest", "application/manifest+json"},
      {".webp", "image/webp"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".xls", "application/vnd.ms-excel"},
      {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {".xml", "application/xml"},
      {".zip", "application/zip"},
  };
  const auto found = TYPES.find(text::lower(to_utf8(file.extension())));
  if (found == TYPES.end()) return "application/octet-stream";
  return std::string(found->second) + (found->second.starts_with("text/") ? "; charset=utf-8" : "");
}

}  // namespace quorvin::http
