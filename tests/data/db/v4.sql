-- A database file at schema version 4: moments tables and a full-text table on FTS4.
PRAGMA user_version = 4;
CREATE TABLE chats (id TEXT PRIMARY KEY, title TEXT, created_at TEXT, updated_at TEXT, data TEXT);
CREATE TABLE messages (id INTEGER PRIMARY KEY AUTOINCREMENT, chat_id TEXT, role TEXT, content TEXT, timestamp TEXT,
  sender TEXT, sender_avatar TEXT, FOREIGN KEY (chat_id) REFERENCES chats (id));
CREATE TABLE moments (id TEXT PRIMARY KEY, role_id TEXT NOT NULL, role_name TEXT NOT NULL, role_avatar TEXT,
  content TEXT NOT NULL, timestamp TEXT NOT NULL, created_at TEXT NOT NULL, updated_at TEXT NOT NULL, related_chat_records TEXT);
CREATE TABLE moment_images (id INTEGER PRIMARY KEY AUTOINCREMENT, moment_id TEXT NOT NULL, image_url TEXT NOT NULL,
  image_order INTEGER DEFAULT 0, created_at TEXT NOT NULL, FOREIGN KEY (moment_id) REFERENCES moments (id) ON DELETE CASCADE);
CREATE TABLE moment_likes (id INTEGER PRIMARY KEY AUTOINCREMENT, moment_id TEXT NOT NULL, user_name TEXT NOT NULL,
  created_at TEXT NOT NULL, FOREIGN KEY (moment_id) REFERENCES moments (id) ON DELETE CASCADE, UNIQUE(moment_id, user_name));
CREATE TABLE moment_comments (id INTEGER PRIMARY KEY AUTOINCREMENT, moment_id TEXT NOT NULL, user_name TEXT NOT NULL,
  content TEXT NOT NULL, created_at TEXT NOT NULL, FOREIGN KEY (moment_id) REFERENCES moments (id) ON DELETE CASCADE);
CREATE INDEX idx_moments_role_id ON moments (role_id);
CREATE INDEX idx_moments_timestamp ON moments (timestamp DESC);
CREATE INDEX idx_moment_images_moment_id ON moment_images (moment_id);
CREATE INDEX idx_moment_likes_moment_id ON moment_likes (moment_id);
CREATE INDEX idx_moment_comments_moment_id ON moment_comments (moment_id);
CREATE VIRTUAL TABLE fts_messages USING fts4(chat_id, message_id, role, content, processed_content, timestamp);
INSERT INTO chats VALUES ('c1', 'Chat', '2023-02-01T08:00:00.000', '2023-02-01T08:00:00.000', '{"id":"c1","title":"Chat"}');
INSERT INTO messages (chat_id, role, content, timestamp) VALUES
  ('c1', 'user', 'first', '2023-02-01T08:00:00.000'),
  ('c1', 'assistant', 'second', '2023-02-01T08:00:01.000');
INSERT INTO fts_messages VALUES ('c1', '1', 'user', 'first', 'first', '2023-02-01T08:00:00.000');
INSERT INTO moments VALUES ('m1', 'r1', 'Role', NULL, 'a post', '2023-02-01T09:00:00.000', '2023-02-01T09:00:00.000',
  '2023-02-01T09:00:00.000', '["1"]');
