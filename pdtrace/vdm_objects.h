// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "pdtrace/message_details.h"

namespace wattline {

// The objects of a Vendor_Defined message: the VDM header (kind "vdm"), then its vendor data
// objects (kind "other" with a "type" naming each). A Discover Identity answer gives the ID
// header, cert stat and product VDOs and the product type VDOs after them; a cable plug's answer
// (told by the message header) gives its e-marker (passive or active cable VDOs, in the layout
// of the structured VDM version) with what it lets through; Discover SVIDs answers give their
// SVIDs; anything else shows its value.
std::vector<DecodedPart> decodeVendorDefined(std::span<const std::uint32_t> objects,
                                             const PdHeader& messageHeader);

}  // namespace wattline
