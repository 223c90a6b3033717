/*
 * Appends at the tail and hands out the head, which gives the data cache its first-in, first-out
 * order. Nothing here locks or checks the initialised flag; both are left to the caller.
 */
#include "cache/BlockList.h"

#include <new>

namespace kvr {

// Drops the links without freeing nodes, so a list in use must be cleared first.
int InitialiseList(BlockList& list) {
  list.initialised = 1;
  list.count = 0;
  list.head = nullptr;
  list.tail = nullptr;
  return 1;
}

int AppendToList(BlockList& list, const BlockDescriptor& descriptor) {
  // Both allocations precede any relinking, so a failure leaves the list unchanged.
  auto* payload = new (std::nothrow) BlockDescriptor(descriptor);
  if (payload == nullptr) return 0;
  auto* node = new (std::nothrow) BlockNode;
  if (node == nullptr) {
    delete payload;
    return 0;
  }
  node->payload = payload;
  node->payloadSize = sizeof(BlockDescriptor);
  node->previous = list.tail;
  if (list.tail != nullptr)
    list.tail->next = node;
  else
    list.head = node;
  list.tail = node;
  ++list.count;
  return 1;
}


BlockNode* ListHead(const BlockList& list) { return list.head; }

// The copy is shallow: a heap block's data pointer is then held by both descriptors.
int CopyPayload(const BlockNode* node, BlockDescriptor* destination, uint32_t destinationSize) {
  if (node == nullptr || node->payload == nullptr || destination == nullptr) return 0;
  if (destinationSize < node->payloadSize) return 0;
  *destination = *node->payload;
  return 1;
}

// Frees the node and its descriptor, but not the bytes that data points to; the node must belong
// to this list.
int RemoveFromList(BlockList& list, BlockNode* node) {
  if (node == nullptr) return 0;
  if (node->previous != nullptr)
    node->previous->next = node->next;
  else
    list.head = node->next;
  if (node->next != nullptr)
    node->next->previous = node->previous;
  else
    list.tail = node->previous;
  delete node->payload;
  delete node;
  --list.count;
  return 1;
}

int ClearList(BlockList& list, void (*visit)(BlockNode*)) {
  while (list.head != nullptr) {
    BlockNode* node = list.head;
    // The node is still linked and whole here, so visit can free its heap bytes but must not
    // remove it.
    if (visit != nullptr) visit(node);
    RemoveFromList(list, node);
  }
  list.initialised = 0;
  list.head = nullptr;
  list.tail = nullptr;
  return list.count == 0 ? 1 : 0;
}

}  // namespace kvr
