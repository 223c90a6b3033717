/*
 * KVRScanSDK - control library of the NQ4471 USB document scanner.
 *
 * Every function returns a signed 32-bit status: 1 for success, 0 for
 * failure. No function raises an exception or prints anything, except for
 * one " TG Line period %d , %f\n" line on standard output per programmed
 * scan pass. The reason of a failure goes to an opt-in log on standard
 * error, switched on by the environment variable KVRSCAN_DEBUG: 1 failures
 * with their reasons (the step, the transfer and register, the platform's
 * error code), 2 also every step, 3 also every transfer, decoded.
 *
 * Calling order of a scan:
 *   1. LoadDriver()                 claim the scanner for this client
 *   2. SetParameter(...)            describe the scan; GetParameter(...) to
 *                                   learn the line size and lines per block
 *   3. StartScan(callback)          open, initialise, calibrate, start
 *   4. ReadScanData(...)            repeatedly, until all lines are delivered
 *   5. StopScan()                   finish reading, home, close the device
 *   6. FreeDriver()                 release the scanner
 *
 * What the library enforces: from a successful StartScan to its StopScan
 * (also before the first ReadScanData) a scan owns the device and the
 * settings. In that time _Open, _Close, CarriageHome, TestEntry,
 * SetParameter and a second StartScan return 0 without touching the
 * device or the settings, and GetKeyStatus writes 255 to *key and returns
 * 0, as for a scanner held by another client; the scan goes on unharmed.
 * LoadDriver, FreeDriver, GetParameter, ReadScanData and StopScan may be
 * called at any time. ReadScanData without a started scan returns 0 with
 * *lineCountOut set to 0. The claim of LoadDriver is not required by the
 * other functions; it keeps other clients out.
 *
 * CarriageHome and TestEntry open and close the device themselves and are
 * used outside a scan; _Open/_Close form a pair of their own. GetKeyStatus
 * polls the front-panel key while no client holds the scanner. The
 * functions share the library's state: call them from one thread at a
 * time.
 *
 * This header is plain C and may be included from C or C++.
 */
#ifndef KVRSCANSDK_H
#define KVRSCANSDK_H

#include <stdint.h>

#if defined(_WIN32)
#define KVRSCAN_API __declspec(dllimport)
#define KVRSCAN_CALL __cdecl
#else
#define KVRSCAN_API __attribute__((visibility("default")))
#define KVRSCAN_CALL
#endif

#ifdef KVRSCAN_BUILDING_LIBRARY
#undef KVRSCAN_API
#if defined(_WIN32)
#define KVRSCAN_API
#else
#define KVRSCAN_API __attribute__((visibility("default")))
#endif
#endif

/*
 * The glass: the largest scan area, in millimetres, measured from the
 * top-left corner of the document glass (left = 0, top = 0 in SetParameter).
 * Every resolution's sensor line covers the whole width; the carriage's
 * travel past the glass's top edge bounds the length.
 */
#define KVRSCAN_GLASS_WIDTH_MM 307
#define KVRSCAN_GLASS_LENGTH_MM 320

/*
 * The resolutions a scan can be made at, in dots per inch, rising. Use as
 * an initialiser: static const int32_t dpi[] = { KVRSCAN_RESOLUTIONS };
 */
#define KVRSCAN_RESOLUTIONS 200, 300, 600, 1200, 2400
#define KVRSCAN_RESOLUTION_COUNT 5
#define KVRSCAN_MIN_RESOLUTION 200
#define KVRSCAN_MAX_RESOLUTION 2400

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Progress callback given to StartScan. Called on the thread that calls
 * ReadScanData: once with (0, 100) when a call begins and once after every
 * block delivered, with the percentage of the lines asked for in that call
 * that have been delivered so far. maximum is always 100. Returning 0
 * cancels the scan; any other value lets it go on.
 */
typedef int32_t(KVRSCAN_CALL *ProgressCallback)(uint32_t progress, uint16_t maximum);

/*
 * Claims the machine-wide instance lock for this client.
 * Returns 1 if this call claimed it; 0 if this module already holds it, if
 * any other client on the machine holds it, or if it cannot be created. The
 * lock is released by FreeDriver, by unloading the library, and by the
 * system when the holding process ends.
 */
KVRSCAN_API int32_t KVRSCAN_CALL LoadDriver(void);

/* Releases the instance lock if this module holds it. Always returns 1. */
KVRSCAN_API int32_t KVRSCAN_CALL FreeDriver(void);

/*
 * Opens the scanner and initialises its controller; the device stays open
 * until _Close, also when initialisation fails. Returns 1 on success, 0 when
 * no scanner is found or initialisation fails.
 */
KVRSCAN_API int32_t KVRSCAN_CALL _Open(void);

/* Closes the device opened by _Open (or left open by a failed StartScan).
 * Always returns 1. */
KVRSCAN_API int32_t KVRSCAN_CALL _Close(void);

/*
 * Reads the front-panel key byte of an idle scanner into *key.
 * While any client holds the instance lock: writes 255 to *key and returns 0
 * without touching the device. No scanner found: returns 0, *key unchanged.
 * Otherwise waits up to 50 ms for a key report, writes its byte to *key if
 * one came (else leaves *key as it was) and returns 1. A null key returns 0.
 */
KVRSCAN_API int32_t KVRSCAN_CALL GetKeyStatus(uint8_t *key);

/*
 * Opens the scanner, initialises it, returns the carriage to its home
 * position and closes the device. Returns 1 when a scanner was found
 * (whatever the homing did), 0 when none was found.
 */
KVRSCAN_API int32_t KVRSCAN_CALL CarriageHome(void);

/*
 * Describes the scan.
 *   mode:          0 colour 24-bit, 1 grey 8-bit, 3 colour 48-bit,
 *                  4 grey 16-bit (any other mode is refused)
 *   resolution:    dots per inch, 200 or more (compared as unsigned);
 *                  200, 300, 600, 1200 and 2400 can be scanned
 *   left, top:     top-left corner of the scan area, in pixels and lines at
 *                  the scan resolution
 *   pixelsPerLine: width of the scan area in pixels
 *   lineCount:     height of the scan area in lines
 * Returns 1, or 0 for a refused mode or resolution (the area values of the
 * call are stored even then). Resets the calibrated values of an earlier
 * scan to their defaults.
 */
KVRSCAN_API int32_t KVRSCAN_CALL SetParameter(int32_t mode, int32_t resolution, int32_t left,
                                               int32_t top, int32_t pixelsPerLine,
                                               int32_t lineCount);

/*
 * Reports the geometry of the stored settings: resolution, pixels per line,
 * bytes per delivered line, line count, and the raw lines that one 1 MiB
 * cache block holds (the unit in which ReadScanData should be asked).
 * Returns 1, or 0 (writing nothing) when the settings hold no valid scan or
 * a pointer is null.
 */
KVRSCAN_API int32_t KVRSCAN_CALL GetParameter(int32_t *resolution, int32_t *pixelsPerLine,
                                               int32_t *bytesPerLine, int32_t *lineCount,
                                               int32_t *linesPerBlock);

/*
 * Opens and initialises the scanner, calibrates it, programs the scan
 * described by SetParameter and starts it. callback may be null. Returns 1
 * when the scan has been started, 0 otherwise (also, before any device
 * work, when the settings are not valid or the scan area does not fit the
 * sensor line). After a 0 the device may be left open: call StopScan or
 * _Close.
 */
KVRSCAN_API int32_t KVRSCAN_CALL StartScan(ProgressCallback callback);

/*
 * Waits until the scan's lines have been read from the scanner (or the scan
 * was cancelled), releases the line cache, ends the pass, homes the carriage
 * and closes the device. Returns 1, or 0 when releasing the cache or ending
 * the pass failed; the device is closed in every case.
 */
KVRSCAN_API int32_t KVRSCAN_CALL StopScan(void);

/*
 * Delivers the next lines of the running scan into buffer, back to back,
 * each bytesPerLine bytes (GetParameter): colour pixels as three samples
 * (colourOrder 0: R, G, B; 1: B, G, R), grey pixels as one sample; 16-bit
 * samples low byte first. Ask for a multiple of linesPerBlock lines in every
 * call but the last; buffer must hold lines * bytesPerLine bytes.
 * On return *lineCountOut holds the number of lines asked for when they were
 * delivered or the scan was cancelled through the callback (result 1). When
 * the scan ended before all asked lines could be delivered, the call returns
 * 0 with *lineCountOut set to the lines it did deliver. Without a started
 * scan it returns 0 with *lineCountOut set to 0. A null buffer (with
 * lines > 0) or a null lineCountOut returns 0.
 */
KVRSCAN_API int32_t KVRSCAN_CALL ReadScanData(uint8_t *buffer, int32_t lines,
                                               int32_t *lineCountOut, uint8_t colourOrder);

/*
 * With code 1 opens and closes the scanner and returns 1 whether or not one
 * was found. Any other code returns 0 and does nothing.
 */
KVRSCAN_API int32_t KVRSCAN_CALL TestEntry(int32_t code);

#ifdef __cplusplus
}
#endif

#endif /* KVRSCANSDK_H */
