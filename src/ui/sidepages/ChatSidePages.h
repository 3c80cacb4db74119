#pragma once

// Makes the chat screen's actions open the side pages: the request-context inspector
// ("debug"), the in-chat search ("search"), the long-term memory editor ("memory") and the
// screenshot preview ("share"). Called once at start-up.
namespace ChatSidePages {
void install();
}
