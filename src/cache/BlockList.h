// The doubly linked list of block descriptors that the data cache queues
// blocks and free file slots in. Each node owns a private copy of its
// descriptor.
#pragma once

#include <cstdint>

namespace kvr {

struct BlockDescriptor {
  uint32_t inFile = 0;       // 1: file slot; 0: heap copy
  uint64_t offset = 0;       // file slot: position of the slot in the file
  uint32_t length = 0;       // file slot: bytes stored in the slot
  uint8_t* data = nullptr;   // heap copy: the block's bytes, owned until taken
  uint32_t heapLength = 0;   // heap copy: bytes in the heap copy
};

struct BlockNode {
  BlockDescriptor* payload = nullptr;
  uint32_t payloadSize = 0;
  BlockNode* previous = nullptr;
  BlockNode* next = nullptr;
};

struct BlockList {
  int32_t initialised = 0;
  int32_t count = 0;
  BlockNode* head = nullptr;
  BlockNode* tail = nullptr;
};

int InitialiseList(BlockList& list);
int AppendToList(BlockList& list, const BlockDescriptor& descriptor);
BlockNode* ListHead(const BlockList& list);
int CopyPayload(const BlockNode* node, BlockDescriptor* destination, uint32_t destinationSize);
int RemoveFromList(BlockList& list, BlockNode* node);
// Removes every node from the head, calling visit(node) first when given.
int ClearList(BlockList& list, void (*visit)(BlockNode*));

}  // namespace kvr
