// A page's image encoded for the PDF as its rows arrive: Flate (lossless,
// zlib, rows coded by PNG's row filters) or JPEG (DCT) at a quality. Grey stays one channel, colour three;
// 16-bit samples are reduced to 8 bits. The encoded bytes wait in the page's
// spool until the page goes into the document, unchanged from then on.
#pragma once

#include <memory>

#include "EncodedSpool.h"
#include "ImageWriter.h"

namespace kvrdoc {

struct EncodedPage {
  PageDescription description;
  bool jpeg = false;  // DCTDecode; otherwise FlateDecode
  // Flate of rows coded by PNG's row filters (/Predictor 15), one filter
  // byte before each row.
  bool predicted = false;
  EncodedSpool image;
};

// A writer that encodes into `page` (its description is set by Begin; the
// FILE* of Begin is not used). `jpegQuality` 1 to 100 gives JPEG, 0 Flate.
std::unique_ptr<ImageWriter> CreatePdfPageEncoder(int jpegQuality, EncodedPage& page);

}  // namespace kvrdoc
