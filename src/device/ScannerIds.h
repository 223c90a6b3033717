// USB ids of the NQ4471, set at build time (SCANNER_VENDOR_ID, SCANNER_PRODUCT_ID).
#pragma once

#include <cstdint>

namespace kvr {

constexpr uint16_t ScannerVendorId = ScannerVendorIdValue;
constexpr uint16_t ScannerProductId = ScannerProductIdValue;

}  // namespace kvr
