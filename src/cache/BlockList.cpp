#include "cache/BlockList.h"

namespace kvr {

int InitialiseList(BlockList&) { return 0; }
int AppendToList(BlockList&, const BlockDescriptor&) { return 0; }
int ListIsEmpty(const BlockList& list) { return list.count == 0 ? 1 : 0; }
BlockNode* ListHead(const BlockList& list) { return list.head; }
int CopyPayload(const BlockNode*, BlockDescriptor*, uint32_t) { return 0; }
int RemoveFromList(BlockList&, BlockNode*) { return 0; }
int ClearList(BlockList&, void (*)(BlockNode*)) { return 0; }

}  // namespace kvr
