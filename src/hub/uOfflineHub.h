#pragma once
// The offline hub's answers: an offline hub exists only in this program (a snapshot opened, or a
// new one made of chosen sizes; uOfflineHubs.h). The hub object is fed the blocks a hub sends at connection,
// and each command block it is given is answered in-process as a hub would answer it: "ACK" and the status
// block of what it changes, or "NAK". So everything that listens to the hub object (the requests, the change
// classifier, the history, undo) works on an offline hub unchanged.
//
// Answers: labels (of ports the hub has, every line well formed) are taken as sent; routes are
// taken when every line names a port of the level and a source it can take; a serial link is
// reported from both ends, with the old partners it breaks; serial directions are taken. Lock
// blocks are refused: an offline hub shows the locks a snapshot holds but never changes them.
// A header alone (a dump request) is acknowledged. Anything else, or a block with one bad line,
// is refused whole and changes nothing.
//
// Pure functions of the model: nothing here sends, keeps state or touches a file.

#include <QByteArray>
#include <QString>

class TVideoHub;

// What a hub holding the model of hub would answer to one command block (as CommandBlocks gives
// it): "ACK\n\n" followed by the status block to apply, or "NAK\n\n".
QByteArray OfflineAnswer(const TVideoHub& hub, const QByteArray& commandBlock);
