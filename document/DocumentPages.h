// The pages of a batch into one document: a PDF that gains a page per scan,
// a text file of the recognised text, or both. With OCR, page n is read on
// the OCR thread (and then appended) while page n+1 is scanned; without it a
// page is appended as soon as its rows are in. The document is made visible
// under its name with its first page and is a complete document of the
// pages so far after every page; a page that fails to be appended is cut
// off again, so the pages before it stay.
#pragma once

#include <memory>
#include <string>

#include "PageTargets.h"

namespace kvrdoc {

// The target for a request whose format holds pages (PDF, text). Null with
// a reason in `error` (an OCR language missing, the file not creatable).
std::unique_ptr<PageTarget> CreateDocumentPages(const OutputRequest& request, std::string& error);

}  // namespace kvrdoc
