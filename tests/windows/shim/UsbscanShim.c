/*
 * A stand-in for the Windows USB still-image driver ("usbscan") for tests in
 * Wine: a kernel driver that presents the virtual scanner as
 * "\\.\usbscan<N>" and gives each request the still-image driver's meaning.
 *
 *   IOCTL_READ_REGISTERS   vendor control in  (0xC0), IO_BLOCK -> setup packet
 *   IOCTL_WRITE_REGISTERS  vendor control out (0x40), data read behind pbyData
 *   ReadFile / WriteFile   bulk in / bulk out
 *   IOCTL_WAIT_ON_DEVICE_EVENT   interrupt in, pending until a key report
 *   IOCTL_GET_DEVICE_DESCRIPTOR  vendor id, product id, bcdDevice, language id
 *
 * bRequest is 0x04 for more than one byte, else 0x0C; wValue = uOffset,
 * wIndex = uIndex, wLength = uLength. A transfer the scanner does not answer
 * (a stall) stays pending with a cancel routine, so the caller's own time
 * limit and CancelIo decide, as on hardware. A second device,
 * "\\.\KvrScanShimControl", is the tests' control channel (ShimControl.h).
 *
 * Wine runs this in winedevice.exe with one dispatch thread: nothing here
 * may block; timers run on pool threads, so all shared state is under one
 * spin lock. Never shipped: it exists only to test the DLL's still-image link.
 */
#include <ntddk.h>
#include <usbscan.h>

#include "ShimControl.h"
#include "VirtualScannerDevice.h"

/* From kernelbase: reading the data a register write points to in the
 * caller's process (the request carries only the pointer). */
__declspec(dllimport) HANDLE __stdcall OpenProcess(ULONG access, int inherit, ULONG pid);
__declspec(dllimport) int __stdcall ReadProcessMemory(HANDLE process, const void* address,
                                                      void* buffer, SIZE_T size, SIZE_T* read);
__declspec(dllimport) int __stdcall CloseHandle(HANDLE handle);
#define SHIM_PROCESS_VM_READ 0x0010

#define SHIM_POOL_TAG 0x6D696853 /* "Shim" */
#define SHIM_BCD_DEVICE 0x0100
#define SHIM_LANGUAGE_ID 0x0409

static DEVICE_OBJECT* g_scanner;
static DEVICE_OBJECT* g_control;
static KSPIN_LOCK g_lock;
static LIST_ENTRY g_pending; /* IRPs left pending, linked through Tail.Overlay.ListEntry */
static ShimState g_state;
static WCHAR g_linkText[32];
static UNICODE_STRING g_link;
static HANDLE g_process; /* caller process handle cached for g_processId */
static ULONG_PTR g_processId;
static KTIMER g_keyTimer;
static KDPC g_keyDpc;
static UCHAR g_delayedKey;
/* Taken off the next answer of each kind (SHIM_SHORT_*). */
static volatile LONG g_withheldBytes[SHIM_SHORT_ANSWER_KINDS];

/* `moved` less the bytes withheld from the next answer of `kind`. */
static uint32_t Shortened(int kind, uint32_t moved) {
  const uint32_t withheld = (uint32_t)InterlockedExchange(&g_withheldBytes[kind], 0);
  return moved > withheld ? moved - withheld : 0;
}

static void FormatName(WCHAR* text, const WCHAR* prefix, ULONG index) {
  WCHAR digits[12];
  int count = 0;
  do {
    digits[count++] = (WCHAR)(L'0' + index % 10);
    index /= 10;
  } while (index != 0);
  while (*prefix) *text++ = *prefix++;
  while (count > 0) *text++ = digits[--count];
  *text = 0;
}

static NTSTATUS Finish(IRP* irp, NTSTATUS status, ULONG_PTR bytes) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = bytes;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

static NTSTATUS Reject(IRP* irp, NTSTATUS status) {
  InterlockedIncrement((LONG*)&g_state.rejected);
  return Finish(irp, status, 0);
}

/* ---- requests left pending ------------------------------------------------ */

static void CancelPending(DEVICE_OBJECT* device, IRP* irp) {
  KIRQL irql;
  (void)device;
  IoReleaseCancelSpinLock(irp->CancelIrql);
  KeAcquireSpinLock(&g_lock, &irql);
  RemoveEntryList(&irp->Tail.Overlay.ListEntry);
  InitializeListHead(&irp->Tail.Overlay.ListEntry);
  --g_state.pending;
  ++g_state.cancelled;
  KeReleaseSpinLock(&g_lock, irql);
  Finish(irp, STATUS_CANCELLED, 0);
}

static NTSTATUS LeavePending(IRP* irp) {
  KIRQL irql;
  KeAcquireSpinLock(&g_lock, &irql);
  IoSetCancelRoutine(irp, CancelPending);
  if (irp->Cancel && IoSetCancelRoutine(irp, NULL) != NULL) {
    KeReleaseSpinLock(&g_lock, irql);
    return Finish(irp, STATUS_CANCELLED, 0);
  }
  IoMarkIrpPending(irp);
  InsertTailList(&g_pending, &irp->Tail.Overlay.ListEntry);
  ++g_state.pending;
  KeReleaseSpinLock(&g_lock, irql);
  return STATUS_PENDING;
}

static int IsKeyWait(IRP* irp) {
  IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
  return stack->MajorFunction == IRP_MJ_DEVICE_CONTROL &&
         stack->Parameters.DeviceIoControl.IoControlCode == (ULONG)IOCTL_WAIT_ON_DEVICE_EVENT;
}

/* Takes the pending IRPs that `select` picks off the list (those whose cancel
 * routine is not already running) into `taken`. Caller holds g_lock. */
static void TakePending(LIST_ENTRY* taken, FILE_OBJECT* file, int keyWaitsOnly) {
  LIST_ENTRY* entry = g_pending.Flink;
  InitializeListHead(taken);
  while (entry != &g_pending) {
    IRP* irp = CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry);
    entry = entry->Flink;
    if (file != NULL && IoGetCurrentIrpStackLocation(irp)->FileObject != file) continue;
    if (keyWaitsOnly && !IsKeyWait(irp)) continue;
    if (IoSetCancelRoutine(irp, NULL) == NULL) continue; /* being cancelled */
    RemoveEntryList(&irp->Tail.Overlay.ListEntry);
    InsertTailList(taken, &irp->Tail.Overlay.ListEntry);
    --g_state.pending;
  }
}

/* Ends pending requests (of one file, or all) with `status`. */
static void EndPending(FILE_OBJECT* file, NTSTATUS status) {
  LIST_ENTRY taken;
  KIRQL irql;
  KeAcquireSpinLock(&g_lock, &irql);
  TakePending(&taken, file, 0);
  KeReleaseSpinLock(&g_lock, irql);
  while (!IsListEmpty(&taken)) {
    IRP* irp = CONTAINING_RECORD(RemoveHeadList(&taken), IRP, Tail.Overlay.ListEntry);
    Finish(irp, status, 0);
  }
}

/* Gives waiting key requests the reports the scanner now has; a wait that
 * finds none goes back on the list. */
static void ServeKeyWaits(void) {
  LIST_ENTRY taken;
  KIRQL irql;
  KeAcquireSpinLock(&g_lock, &irql);
  TakePending(&taken, NULL, 1);
  KeReleaseSpinLock(&g_lock, irql);
  while (!IsListEmpty(&taken)) {
    IRP* irp = CONTAINING_RECORD(RemoveHeadList(&taken), IRP, Tail.Overlay.ListEntry);
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    uint32_t moved = 0;
    const int32_t status =
        KvrSimInterruptIn((uint8_t*)irp->AssociatedIrp.SystemBuffer,
                          stack->Parameters.DeviceIoControl.OutputBufferLength, &moved);
    if (status == KVRSIM_OK)
      Finish(irp, STATUS_SUCCESS, Shortened(SHIM_SHORT_KEY_REPORT, moved));
    else if (status == KVRSIM_ERROR)
      Finish(irp, STATUS_DEVICE_NOT_CONNECTED, 0);
    else
      LeavePending(irp);
  }
}

static void DelayedKey(KDPC* dpc, void* context, void* argument1, void* argument2) {
  (void)dpc;
  (void)context;
  (void)argument1;
  (void)argument2;
  KvrSimPressKey(g_delayedKey);
  ServeKeyWaits();
}

/* ---- the scanner's name ---------------------------------------------------- */

static void RemoveName(void) {
  int named;
  KIRQL irql;
  KeAcquireSpinLock(&g_lock, &irql);
  named = g_state.named != 0;
  g_state.named = 0;
  KeReleaseSpinLock(&g_lock, irql);
  if (named) IoDeleteSymbolicLink(&g_link);
}

/* An unplugged device takes its name with it and fails what was pending. */
static void Unplugged(void) {
  RemoveName();
  EndPending(NULL, STATUS_DEVICE_NOT_CONNECTED);
}

static void CheckPlugged(void) {
  if (g_state.named && !KvrSimPlugged()) Unplugged();
}

static NTSTATUS Attach(const ShimAttach* attach) {
  UNICODE_STRING target;
  NTSTATUS status;
  for (int kind = 0; kind < SHIM_SHORT_ANSWER_KINDS; ++kind)
    InterlockedExchange(&g_withheldBytes[kind], 0);
  RemoveName();
  EndPending(NULL, STATUS_DEVICE_NOT_CONNECTED);
  if (!KvrSimCreate(attach->vendorId, attach->productId)) return STATUS_NO_MEMORY;
  FormatName(g_linkText, L"\\??\\usbscan", attach->index);
  RtlInitUnicodeString(&g_link, g_linkText);
  RtlInitUnicodeString(&target, L"\\Device\\KvrScanShim");
  status = IoCreateSymbolicLink(&g_link, &target);
  if (!NT_SUCCESS(status)) return status;
  g_state.index = attach->index;
  g_state.named = 1;
  return STATUS_SUCCESS;
}

/* ---- the still-image requests ---------------------------------------------- */

static NTSTATUS TransferStatus(int32_t status) {
  return status == KVRSIM_OK ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

/* Ends a transfer as the scanner answered it: done, failed, or pending. */
static NTSTATUS Answer(IRP* irp, int32_t status, uint32_t moved) {
  CheckPlugged();
  if (status == KVRSIM_STALL) return LeavePending(irp);
  return Finish(irp, TransferStatus(status), status == KVRSIM_OK ? moved : 0);
}

/* Copies `length` bytes from the calling process at `address`. */
static int ReadCallerMemory(const void* address, void* data, SIZE_T length) {
  const ULONG_PTR processId = (ULONG_PTR)PsGetCurrentProcessId();
  SIZE_T read = 0;
  if (g_process == NULL || processId != g_processId) {
    if (g_process != NULL) CloseHandle(g_process);
    g_process = OpenProcess(SHIM_PROCESS_VM_READ, FALSE, (ULONG)processId);
    g_processId = processId;
    if (g_process == NULL) return 0;
  }
  return ReadProcessMemory(g_process, address, data, length, &read) && read == length;
}

static NTSTATUS RegisterTransfer(IRP* irp, IO_STACK_LOCATION* stack, int in) {
  IO_BLOCK block;
  uint8_t* data;
  uint32_t moved = 0;
  int32_t status;
  const ULONG inputLength = stack->Parameters.DeviceIoControl.InputBufferLength;
  const ULONG outputLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
  uint8_t request;
  if (inputLength < sizeof block) return Reject(irp, STATUS_INVALID_PARAMETER);
  RtlCopyMemory(&block, irp->AssociatedIrp.SystemBuffer, sizeof block);
  /* A setup packet holds 16-bit wValue, wIndex and wLength. */
  if (block.uOffset > 0xFFFF || block.uIndex > 0xFFFF || block.uLength > 0xFFFF)
    return Reject(irp, STATUS_INVALID_PARAMETER);
  request = block.uLength > 1 ? 0x04 : 0x0C;
  if (in) {
    if (outputLength < block.uLength) return Reject(irp, STATUS_BUFFER_TOO_SMALL);
    status = KvrSimControl(0xC0, request, (uint16_t)block.uOffset, (uint16_t)block.uIndex,
                           (uint8_t*)irp->AssociatedIrp.SystemBuffer, (uint16_t)block.uLength,
                           &moved);
    if (status == KVRSIM_OK) moved = Shortened(SHIM_SHORT_REGISTER_READ, moved);
    return Answer(irp, status, moved);
  }
  if (block.uLength > 0 && block.pbyData == NULL) return Reject(irp, STATUS_INVALID_PARAMETER);
  data = ExAllocatePoolWithTag(NonPagedPool, block.uLength + 1, SHIM_POOL_TAG);
  if (data == NULL) return Reject(irp, STATUS_INSUFFICIENT_RESOURCES);
  if (block.uLength > 0 && !ReadCallerMemory(block.pbyData, data, block.uLength)) {
    ExFreePoolWithTag(data, SHIM_POOL_TAG);
    return Reject(irp, STATUS_ACCESS_VIOLATION);
  }
  status = KvrSimControl(0x40, request, (uint16_t)block.uOffset, (uint16_t)block.uIndex, data,
                         (uint16_t)block.uLength, &moved);
  ExFreePoolWithTag(data, SHIM_POOL_TAG);
  /* A control write reports no bytes back to the caller. */
  return Answer(irp, status, 0);
}

static NTSTATUS DeviceDescriptor(IRP* irp, IO_STACK_LOCATION* stack) {
  DEVICE_DESCRIPTOR descriptor;
  uint16_t vendorId = 0, productId = 0;
  if (stack->Parameters.DeviceIoControl.OutputBufferLength < sizeof descriptor)
    return Reject(irp, STATUS_BUFFER_TOO_SMALL);
  if (KvrSimDescriptor(&vendorId, &productId) != KVRSIM_OK)
    return Finish(irp, STATUS_DEVICE_NOT_CONNECTED, 0);
  descriptor.usVendorId = vendorId;
  descriptor.usProductId = productId;
  descriptor.usBcdDevice = SHIM_BCD_DEVICE;
  descriptor.usLanguageId = SHIM_LANGUAGE_ID;
  RtlCopyMemory(irp->AssociatedIrp.SystemBuffer, &descriptor, sizeof descriptor);
  return Finish(irp, STATUS_SUCCESS, Shortened(SHIM_SHORT_DESCRIPTOR, sizeof descriptor));
}

static NTSTATUS KeyWait(IRP* irp, IO_STACK_LOCATION* stack) {
  uint32_t moved = 0;
  const ULONG length = stack->Parameters.DeviceIoControl.OutputBufferLength;
  int32_t status;
  if (length == 0) return Reject(irp, STATUS_BUFFER_TOO_SMALL);
  status = KvrSimInterruptIn((uint8_t*)irp->AssociatedIrp.SystemBuffer, length, &moved);
  if (status == KVRSIM_OK) moved = Shortened(SHIM_SHORT_KEY_REPORT, moved);
  return Answer(irp, status, moved);
}

static void* TransferBuffer(IRP* irp) {
  return irp->AssociatedIrp.SystemBuffer != NULL ? irp->AssociatedIrp.SystemBuffer
                                                 : irp->UserBuffer;
}

static NTSTATUS ScannerRequest(IRP* irp) {
  IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
  uint32_t moved = 0;
  int32_t status;
  switch (stack->MajorFunction) {
    case IRP_MJ_CREATE:
      InterlockedIncrement((LONG*)&g_state.openHandles);
      return Finish(irp, STATUS_SUCCESS, 0);
    case IRP_MJ_CLEANUP:
      return Finish(irp, STATUS_SUCCESS, 0);
    case IRP_MJ_CLOSE:
      /* Wine closes with requests still pending: they end here. */
      EndPending(stack->FileObject, STATUS_CANCELLED);
      InterlockedDecrement((LONG*)&g_state.openHandles);
      return Finish(irp, STATUS_SUCCESS, 0);
    default:
      break;
  }
  InterlockedIncrement((LONG*)&g_state.requests);
  if (!g_state.named) return Finish(irp, STATUS_DEVICE_NOT_CONNECTED, 0);
  switch (stack->MajorFunction) {
    case IRP_MJ_READ:
      status = KvrSimBulkIn((uint8_t*)TransferBuffer(irp), stack->Parameters.Read.Length, &moved);
      return Answer(irp, status, moved);
    case IRP_MJ_WRITE:
      status = KvrSimBulkOut((const uint8_t*)TransferBuffer(irp), stack->Parameters.Write.Length,
                             &moved);
      return Answer(irp, status, moved);
    case IRP_MJ_DEVICE_CONTROL:
      switch (stack->Parameters.DeviceIoControl.IoControlCode) {
        case IOCTL_READ_REGISTERS:
          return RegisterTransfer(irp, stack, 1);
        case IOCTL_WRITE_REGISTERS:
          return RegisterTransfer(irp, stack, 0);
        case IOCTL_WAIT_ON_DEVICE_EVENT:
          return KeyWait(irp, stack);
        case IOCTL_GET_DEVICE_DESCRIPTOR:
          return DeviceDescriptor(irp, stack);
        default:
          return Reject(irp, STATUS_INVALID_DEVICE_REQUEST);
      }
    default:
      return Reject(irp, STATUS_INVALID_DEVICE_REQUEST);
  }
}

/* ---- the control channel --------------------------------------------------- */

static NTSTATUS ControlRequest(IRP* irp) {
  IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
  void* buffer = irp->AssociatedIrp.SystemBuffer;
  const ULONG inputLength = stack->Parameters.DeviceIoControl.InputBufferLength;
  const ULONG outputLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
  if (stack->MajorFunction != IRP_MJ_DEVICE_CONTROL) return Finish(irp, STATUS_SUCCESS, 0);
  switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case SHIM_IOCTL_ATTACH:
      if (inputLength < sizeof(ShimAttach)) break;
      return Finish(irp, Attach((const ShimAttach*)buffer), 0);
    case SHIM_IOCTL_UNPLUG:
      KvrSimUnplug();
      Unplugged();
      return Finish(irp, STATUS_SUCCESS, 0);
    case SHIM_IOCTL_DETACH:
      RemoveName();
      EndPending(NULL, STATUS_DEVICE_NOT_CONNECTED);
      KvrSimDestroy();
      return Finish(irp, STATUS_SUCCESS, 0);
    case SHIM_IOCTL_FAULT: {
      const ShimFault* fault = (const ShimFault*)buffer;
      if (inputLength < sizeof(ShimFault)) break;
      KvrSimInjectFault(fault->action, fault->kind, fault->nth, fault->shortBy);
      return Finish(irp, STATUS_SUCCESS, 0);
    }
    case SHIM_IOCTL_KEY: {
      const ShimKey* key = (const ShimKey*)buffer;
      if (inputLength < sizeof(ShimKey)) break;
      if (key->delayMs == 0) {
        KvrSimPressKey(key->keyByte);
        ServeKeyWaits();
      } else {
        LARGE_INTEGER due;
        due.QuadPart = -(LONGLONG)key->delayMs * 10000;
        g_delayedKey = key->keyByte;
        KeSetTimer(&g_keyTimer, due, &g_keyDpc);
      }
      return Finish(irp, STATUS_SUCCESS, 0);
    }
    case SHIM_IOCTL_STATE: {
      KIRQL irql;
      if (outputLength < sizeof(ShimState)) break;
      KeAcquireSpinLock(&g_lock, &irql);
      RtlCopyMemory(buffer, &g_state, sizeof(ShimState));
      KeReleaseSpinLock(&g_lock, irql);
      return Finish(irp, STATUS_SUCCESS, sizeof(ShimState));
    }
    case SHIM_IOCTL_LOG_LINE: {
      uint32_t number, length;
      if (inputLength < sizeof number || outputLength == 0) break;
      number = *(const uint32_t*)buffer;
      length = KvrSimLogLine(number, (char*)buffer, outputLength);
      if (length == 0) return Finish(irp, STATUS_NO_MORE_ENTRIES, 0);
      return Finish(irp, STATUS_SUCCESS, length < outputLength ? length + 1 : outputLength);
    }
    case SHIM_IOCTL_SHORT_ANSWER:
    {
      const uint32_t* words = (const uint32_t*)buffer;
      const uint32_t kind = inputLength >= 2 * sizeof(uint32_t) ? words[1] : SHIM_SHORT_REGISTER_READ;
      if (inputLength < sizeof(uint32_t) || kind >= SHIM_SHORT_ANSWER_KINDS) break;
      InterlockedExchange(&g_withheldBytes[kind], (LONG)words[0]);
      return Finish(irp, STATUS_SUCCESS, 0);
    }
    case SHIM_IOCTL_CLEAR_LOG:
      KvrSimClearLog();
      return Finish(irp, STATUS_SUCCESS, 0);
    default:
      break;
  }
  return Finish(irp, STATUS_INVALID_PARAMETER, 0);
}

static NTSTATUS Dispatch(DEVICE_OBJECT* device, IRP* irp) {
  if (device == g_control) return ControlRequest(irp);
  return ScannerRequest(irp);
}

static void Unload(DRIVER_OBJECT* driver) {
  UNICODE_STRING name;
  (void)driver;
  KeCancelTimer(&g_keyTimer);
  RemoveName();
  EndPending(NULL, STATUS_DEVICE_NOT_CONNECTED);
  KvrSimDestroy();
  RtlInitUnicodeString(&name, L"\\??\\KvrScanShimControl");
  IoDeleteSymbolicLink(&name);
  if (g_process != NULL) CloseHandle(g_process);
  IoDeleteDevice(g_control);
  IoDeleteDevice(g_scanner);
}

NTSTATUS __stdcall DriverEntry(DRIVER_OBJECT* driver, UNICODE_STRING* registryPath) {
  UNICODE_STRING name, link;
  NTSTATUS status;
  ULONG major;
  (void)registryPath;
  KeInitializeSpinLock(&g_lock);
  InitializeListHead(&g_pending);
  KeInitializeTimer(&g_keyTimer);
  KeInitializeDpc(&g_keyDpc, DelayedKey, NULL);
  for (major = 0; major <= IRP_MJ_MAXIMUM_FUNCTION; ++major) driver->MajorFunction[major] = Dispatch;
  driver->DriverUnload = Unload;

  RtlInitUnicodeString(&name, L"\\Device\\KvrScanShim");
  status = IoCreateDevice(driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &g_scanner);
  if (!NT_SUCCESS(status)) return status;
  g_scanner->Flags |= DO_BUFFERED_IO;
  g_scanner->Flags &= ~DO_DEVICE_INITIALIZING;

  RtlInitUnicodeString(&name, L"\\Device\\KvrScanShimControl");
  status = IoCreateDevice(driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &g_control);
  if (!NT_SUCCESS(status)) {
    IoDeleteDevice(g_scanner);
    return status;
  }
  g_control->Flags |= DO_BUFFERED_IO;
  g_control->Flags &= ~DO_DEVICE_INITIALIZING;
  RtlInitUnicodeString(&link, L"\\??\\KvrScanShimControl");
  status = IoCreateSymbolicLink(&link, &name);
  if (!NT_SUCCESS(status)) {
    IoDeleteDevice(g_control);
    IoDeleteDevice(g_scanner);
  }
  return status;
}
