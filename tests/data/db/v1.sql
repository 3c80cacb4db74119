-- A database file at schema version 1: chats and messages only, messages without uuid and flags.
PRAGMA user_version = 1;
CREATE TABLE chats (id TEXT PRIMARY KEY, title TEXT, created_at TEXT, updated_at TEXT, data TEXT);
CREATE TABLE messages (id INTEGER PRIMARY KEY AUTOINCREMENT, chat_id TEXT, role TEXT, content TEXT, timestamp TEXT,
  sender TEXT, sender_avatar TEXT, FOREIGN KEY (chat_id) REFERENCES chats (id));
INSERT INTO chats VALUES ('c1', 'Old chat', '2023-01-01T10:00:00.000', '2023-01-01T10:05:00.000',
  '{"id":"c1","title":"Old chat","created_at":"2023-01-01T10:00:00.000","updated_at":"2023-01-01T10:05:00.000"}');
INSERT INTO messages (chat_id, role, content, timestamp) VALUES
  ('c1', 'user', 'hello', '2023-01-01T10:00:00.000'),
  ('c1', 'assistant', 'hi there', '2023-01-01T10:00:01.000'),
  ('c1', 'user', 'bye', '2023-01-01T10:00:02.000');
