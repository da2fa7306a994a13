#include "base/crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <stdexcept>

namespace quorvin {
namespace {

unsigned char* writable(std::string& bytes) {
  return reinterpret_cast<unsigned char*>(bytes.data());
}

const unsigned char* readable(std::string_view bytes) {
  return reinterpret_cast<const unsigned char*>(bytes.data());
}

std::string to_hex(std::string_view bytes) {
  constexpr std::string_view DIGITS = "0123456789abcdef";
  std::string hex;
  for (const unsigned char byte : bytes) hex += {DIGITS[byte >> 4], DIGITS[byte & 15]};
  return hex;
}

}  // namespace

std::string random_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  if (RAND_bytes(writable(bytes), static_cast<int>(count)) != 1) throw std::runtime_error("no source of randomness");
  return bytes;
}

std::string random_hex(std::size_t digits) {
  return to_hex(random_bytes((digits + 1) / 2)).substr(0, digits);
}

std::string random_uuid() {
  std::string bytes = random_bytes(16);
  bytes[6] = static_cast<char>((bytes[6] & 0x0F) | 0x40);  // The version
  bytes[8] = static_cast<char>((bytes[8] & 0x3F) | 0x80);  // and the variant.
  std::string uuid = to_hex(bytes);
  for (const std::size_t place : {8U, 13U, 18U, 23U}) uuid.insert(place, "-");
  return uuid;
}

std::string sha256_hex(std::string_view bytes) {
  std::string digest(SHA256_DIGEST_LENGTH, '\0');
  SHA256(readable(bytes), bytes.size(), writable(digest));
  return to_hex(digest);
}

std::string encode_base64(std::string_view bytes) {
  std::string text((bytes.size() + 2) / 3 * 4, '\0');
  EVP_EncodeBlock(writable(text), readable(bytes), static_cast<int>(bytes.size()));
  return text;
}

std::optional<std::string> decode_base64(std::string_view text) {
  std::string dense(text);
  std::erase_if(dense, [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
  const std::size_t padding = dense.ends_with("==") ? 2 : dense.ends_with('=') ? 1 : 0;
  if (dense.size() % 4 != 0 || dense.find('=') < dense.size() - padding) return std::nullopt;

  std::string bytes(dense.size() / 4 * 3, '\0');
  if (EVP_DecodeBlock(writable(bytes), readable(dense), static_cast<int>(dense.size())) != std::ssize(bytes)) {
    return std::nullopt;
  }
  bytes.resize(bytes.size() - padding);
  return bytes;
}

}  // namespace quorvin
