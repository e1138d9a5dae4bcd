// POSIX ACLs as the system keeps them in the "system.posix_acl_access" and
// "system.posix_acl_default" attributes, for tests that give a file or folder one without the acl
// tools: version 2, then per entry a tag, permissions (4 read, 2 write, 1 execute) and an id, all
// little-endian.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

namespace ostravel::testing {

struct AclEntry {
  enum Tag : uint16_t {
    kUserObj = 0x01,
    kUser = 0x02,
    kGroupObj = 0x04,
    kGroup = 0x08,
    kMask = 0x10,
    kOther = 0x20
  };
  Tag tag;
  uint16_t perm;
  uint32_t id = 0xffffffff;  // a user or group id for kUser and kGroup, none for the others
};

inline std::string AclValue(std::initializer_list<AclEntry> entries) {
  std::string v;
  auto put = [&v](uint32_t x, int bytes) {
    for (int i = 0; i < bytes; ++i) v.push_back(static_cast<char>((x >> (8 * i)) & 0xff));
  };
  put(2, 4);
  for (const AclEntry& e : entries) {
    put(e.tag, 2);
    put(e.perm, 2);
    put(e.id, 4);
  }
  return v;
}

}  // namespace ostravel::testing
