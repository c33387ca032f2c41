"""The first steps: an encrypted database, a table, named parameters, a query and a commit; then
Python's own sqlite3 module fails to read the file while this module reads it with the key."""

import os
import subprocess
import sys
import tempfile

import sqlite

folder = tempfile.mkdtemp()
path = os.path.join(folder, "quickstart.db")
# The key travels in the connection string; keep real keys out of source code.
key = os.environ.get("QUICKSTART_KEY", "correct horse battery staple")

db = sqlite.connect("Database=%s;Force Create Database=True;"
                    "Encryption Algorithm=AES256;Encryption Key=%s" % (path, key))
db.autocommit = False
cur = db.cursor()
cur.execute("CREATE TABLE fruit(name VARCHAR(20), price REAL, stock INTEGER)")
cur.executemany("INSERT INTO fruit VALUES(:name, :price, :stock)",
                [{"name": "apple", "price": 0.5, "stock": 120},
                 {"name": "pear", "price": 0.75, "stock": 40}])
db.commit()
cur.execute("SELECT name, price, stock FROM fruit WHERE price < :limit ORDER BY name",
            {"limit": 1.0})
print([d[0] for d in cur.description])
for row in cur.fetchall():
    print(row)
db.close()

# Python's own module has no key: to it the file is noise.
check = subprocess.run(
    [sys.executable, "-c",
     "import sqlite3, sys\n"
     "try:\n"
     "    sqlite3.connect(sys.argv[1]).execute('SELECT * FROM fruit').fetchall()\n"
     "except sqlite3.DatabaseError as e:\n"
     "    print('sqlite3:', e)\n", path],
    stdout=subprocess.PIPE, universal_newlines=True)
print(check.stdout.strip())

db = sqlite.connect("Database=%s;Encryption Algorithm=AES256;Encryption Key=%s" % (path, key))
cur = db.cursor()
cur.execute("SELECT count(*) FROM fruit")
print("sqlite with the key:", cur.fetchone()[0], "rows")
db.close()
os.remove(path)
os.rmdir(folder)
