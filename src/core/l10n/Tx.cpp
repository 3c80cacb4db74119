#include "core/l10n/Tx.h"

#include <atomic>

namespace {
std::atomic<bool> g_chinese{false};
}

bool UiLanguage::isChinese() { return g_chinese.load(std::memory_order_relaxed); }
void UiLanguage::setChinese(bool zh) { g_chinese.store(zh, std::memory_order_relaxed); }
