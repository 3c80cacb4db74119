-- A database file at schema version 9: everything but live_pages.data_demo.
PRAGMA user_version = 9;
CREATE TABLE chats (id TEXT PRIMARY KEY, title TEXT, created_at TEXT, updated_at TEXT, data TEXT);
CREATE TABLE messages (id INTEGER PRIMARY KEY AUTOINCREMENT, chat_id TEXT, role TEXT, content TEXT, timestamp TEXT,
  sender TEXT, sender_avatar TEXT, uuid TEXT, is_deleted INTEGER DEFAULT 0, is_synced INTEGER DEFAULT 0,
  FOREIGN KEY (chat_id) REFERENCES chats (id));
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
CREATE VIRTUAL TABLE fts_messages USING fts5(chat_id, message_id, role, content, processed_content, timestamp);
CREATE TABLE mcp_servers (id TEXT PRIMARY KEY, name TEXT NOT NULL, url TEXT NOT NULL, headers TEXT,
  is_active INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE INDEX idx_mcp_servers_name ON mcp_servers (name);
CREATE INDEX idx_mcp_servers_is_active ON mcp_servers (is_active);
CREATE TABLE kvdata (id INTEGER PRIMARY KEY AUTOINCREMENT, chat_id TEXT NOT NULL, category TEXT NOT NULL, key TEXT NOT NULL,
  value TEXT NOT NULL, created_at TEXT NOT NULL, updated_at TEXT NOT NULL, UNIQUE(chat_id, category, key));
CREATE INDEX idx_kvdata_chat_id ON kvdata (chat_id);
CREATE INDEX idx_kvdata_category ON kvdata (category);
CREATE INDEX idx_kvdata_key ON kvdata (key);
CREATE INDEX idx_kvdata_chat_category ON kvdata (chat_id, category);
CREATE INDEX idx_messages_chat_id ON messages (chat_id);
CREATE INDEX idx_messages_timestamp ON messages (timestamp);
CREATE INDEX idx_messages_is_deleted ON messages (is_deleted);
CREATE INDEX idx_messages_uuid ON messages (uuid);
CREATE TABLE live_pages (id TEXT PRIMARY KEY, name TEXT NOT NULL, slug TEXT NOT NULL UNIQUE, icon TEXT,
  show_icon INTEGER NOT NULL DEFAULT 1, html_code TEXT NOT NULL, data_define TEXT, note TEXT,
  created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);
CREATE INDEX idx_live_pages_slug ON live_pages (slug);
CREATE INDEX idx_live_pages_name ON live_pages (name);
INSERT INTO live_pages (id, name, slug, icon, show_icon, html_code, data_define, note, created_at, updated_at)
  VALUES ('p1', 'Page', 'page', NULL, 1, '<p>hi</p>', NULL, NULL, 1700000000000, 1700000000000);
INSERT INTO messages (chat_id, role, content, timestamp, uuid) VALUES ('c1', 'user', 'kept', '2023-03-01T08:00:00.000', 'u-1');
