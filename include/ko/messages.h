// The catalogue's message numbers by name: what errAddError reports and what a host reads
// back from KoError::getNumber, kMsg<name> for every entry of ko/messages.def. An unscoped
// enum, so a name goes wherever a message number (uint16_t) is taken or compared.
//
// Threads: constants only; nothing here has state.
#ifndef KO_MESSAGES_H
#define KO_MESSAGES_H

#include <cstdint>

enum KoMessage : uint16_t {
#define KO_MESSAGE(id, name, text) kMsg##name = id,
#include "ko/messages.def"
#undef KO_MESSAGE
};

#endif
