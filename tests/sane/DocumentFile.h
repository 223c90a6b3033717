/*
 * The front end's way into the document library, callable from C: a frame
 * read through the backend written to a file the way kvrscan writes its
 * pages, so that the two front ends can be compared byte for byte.
 */
#ifndef KVRSCAN_TESTS_SANE_DOCUMENT_FILE_H
#define KVRSCAN_TESTS_SANE_DOCUMENT_FILE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Writes one frame (rows of `channels` samples of `depth` bits, 16-bit
 * samples in host order as SANE delivers them) to `path`, whose suffix
 * chooses the format. 1 when written; 0 with the reason in `error`. */
int WriteFrameThroughDocument(const char *path, const uint8_t *data, uint32_t width,
                              uint32_t height, uint32_t channels, uint32_t depth, uint32_t dpi,
                              char *error, size_t errorSize);

#ifdef __cplusplus
}
#endif

#endif
