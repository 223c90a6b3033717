/*
 * Derives the UUID by hashing one key twice with different starting values, which gives the 128
 * bits their two halves. The same machine id and name give the same text each time.
 */
#include "ServiceIdentity.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>

namespace kvrscand {

namespace {

uint64_t Fnv1a(const std::string& text, uint64_t hash) {
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001B3ULL;
  }
  return hash;
}

}  // namespace

std::string StableUuid(const std::string& machineId, const std::string& name) {
  // The newline keeps the parts apart: "ab" with "c" and "a" with "bc" make different keys.
  const std::string key = machineId + "\n" + name + "\nkvrscand";
  const uint64_t high = Fnv1a(key, 0xCBF29CE484222325ULL);
  const uint64_t low = Fnv1a(key, high ^ 0x9E3779B97F4A7C15ULL);
  uint8_t bytes[16];
  for (int i = 0; i < 8; ++i) {
    // Highest byte first: shifts run from 56 down to 0.
    bytes[i] = static_cast<uint8_t>(high >> (56 - 8 * i));
    bytes[8 + i] = static_cast<uint8_t>(low >> (56 - 8 * i));
  }
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x80);  // version 8
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // the variant of RFC 4122
  char text[37];
  std::snprintf(text, sizeof text,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

std::string MachineId() {
  std::ifstream file("/etc/machine-id");
  std::string id;
  // A missing file or an empty first line falls through to the host name.
  if (file && std::getline(file, id) && !id.empty()) return id;
  char host[256] = "";
  gethostname(host, sizeof host - 1);
  return host;
}

}  // namespace kvrscand
