#pragma once
// The tip session as the rest of the application sees it: its shared state and status, how it
// acts on the service's messages, and the streamer's requests over the socket.

#include "live/handling.hpp"
#include "live/requests.hpp"
#include "live/state.hpp"
