#pragma once

// Plugs LivePages into the rest of the application at start-up: the chat area's reading of
// LivePage tags (removal before speech and quotes, the data of a reply's tags, the tag a
// finished reply opens).
class LivePageFeature {
public:
    LivePageFeature() = delete;
    static void install();
};
