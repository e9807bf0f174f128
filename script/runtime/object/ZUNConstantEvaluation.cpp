/*
 * Keeps one process-wide evaluator pointer, null until set; the release store and acquire load
 * publish the installer's earlier writes.
 */
#include "script/runtime/object/ZUNConstantEvaluation.h"

#include <atomic>

namespace {

std::atomic<ZUNTextEvaluator> g_evaluator{nullptr};

} // namespace

void ZUNSetTextEvaluator(ZUNTextEvaluator evaluator) {
    g_evaluator.store(evaluator, std::memory_order_release);
}

ZUNTextEvaluator ZUNGetTextEvaluator() {
    return g_evaluator.load(std::memory_order_acquire);
}
