// The interface's records turned into the base object's terms and back: the
// host's time information, incoming event lists, outgoing MIDI and the 'MPEs'
// settings block.
#pragma once

#include <cstdint>

#include "framework/base/plugin.h"
#include "framework/host/host_link.h"
#include "framework/host/vst2.h"

namespace mpc {

// Audio thread, before the block: the transport the host reports (the
// defaults when it has no callback or answers null).
Transport hostTransport(VstHostLink& link);

// Audio thread, after the block: sends what the effect left in midiOut, when
// the plug-in sends MIDI and a host is there to take it.
void sendMidiOut(Plugin& plugin, VstHostLink& link);

// Dispatcher thread (effProcessEvents), between blocks: queues the short MIDI
// messages of the list. Constant time per event.
void receiveEvents(Plugin& plugin, const VstEvents* events);

// Dispatcher thread: the 'MPEs' request. 1 when carried out, else 0.
intptr_t handleMpeRequest(Plugin& plugin, intptr_t command, void* block);

}  // namespace mpc
