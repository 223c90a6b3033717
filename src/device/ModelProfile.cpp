#include "device/ModelProfile.h"

namespace kvr {

// Filled in with the NQ4471 profile.
const ModelProfile& DefaultModelProfile() {
  static const ModelProfile profile{};
  return profile;
}

ModelProfile Profile = DefaultModelProfile();

}  // namespace kvr
