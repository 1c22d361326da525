#pragma once
// Where the history lives: a SQLite file (the default, under
// $XDG_DATA_HOME/tolvan) or a PostgreSQL server named by a URL.

#include <optional>
#include <string>

#include "files/folder.h"

namespace tolvan::history {

struct Location {
    enum class Engine { Sqlite, Postgres };
    Engine engine = Engine::Sqlite;
    std::string path;  // SQLite: the database file
    std::string url;   // PostgreSQL: the connection URL, password included
    // The file rows wait in when the store cannot take them: one per store,
    // so rows kept for one server never go into another.
    std::string pendingPath;
    // Where the tool's own folder is ($XDG_DATA_HOME/tolvan, private): it
    // holds the default SQLite file and the PostgreSQL servers' pending rows.
    // Files elsewhere are in a folder the technician named.
    files::FolderPlace folder;

    // For messages: the file, or the URL with its password as ***.
    std::string shown() const;
};

// $XDG_DATA_HOME/tolvan (a relative or missing XDG_DATA_HOME means
// ~/.local/share); empty, with why set, when the user has no data folder.
files::FolderPlace dataDirectory(std::string* why = nullptr);

// The folder holding file (the database or the pending file), opened by the
// rules of where it is: private in the tool's own folder, as named elsewhere.
files::Folder openFolderOf(const Location& where, const std::string& file, bool create);

// Parses --history or TOLVAN_HISTORY: postgresql://..., postgres://...,
// sqlite:/absolute/file. An empty text means the default SQLite file. On a
// bad text returns nothing and sets *problem (never showing a password).
std::optional<Location> parseLocation(const std::string& text, std::string* problem);

// The URL with the password (user:PASSWORD@ or password=...) replaced by ***.
std::string maskPassword(const std::string& url);

}  // namespace tolvan::history
