/*
 * Splits incoming bytes into blocks; list Push gathers callback Push's blocks, and Reset clears
 * buffer and scan state.
 */
#include "hub/uBlockFramer.h"

QList<QByteArray> TBlockFramer::Push(const QByteArray& piece) {
    QList<QByteArray> blocks;
    Push(piece, [&blocks](QByteArray&& block) { blocks.append(std::move(block)); });
    return blocks;
}

void TBlockFramer::Reset() {
    fbuffer.clear();
    fScanPos = 0;
    fScanAfterLineEnd = false;
    fSkipLF = false;
}
