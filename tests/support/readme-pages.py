#!/usr/bin/env python3
"""The local site the README's examples run against (tests/readme-examples.sh).

Serves on 127.0.0.1, on a port the kernel picks, which it prints first as
"PORT N":
  /              an article with a header, a <main> and a fixed cookie banner
  /long-article  a page 20,000 px tall
  /account       a signed-in page: 200 with the cookie session=..., 403
                 without it, so a cookie that does not reach the server fails
Anything else is 404. Ends when its standard input closes.
"""
import http.server
import sys
import threading

ARTICLE = """<!doctype html><html lang="en"><meta charset="utf-8"><title>Example</title>
<style>body{margin:0;font:16px sans-serif}header{background:#234;color:#fff;padding:16px}
main{display:block;margin:24px auto;width:720px;height:900px;background:#eef}
.cookie-banner{position:fixed;bottom:0;left:0;right:0;height:60px;background:#fc0}</style>
<header>Example</header><main><h1>An article</h1><p>Its text.</p></main>
<div class="cookie-banner">We use cookies</div></html>"""

LONG = """<!doctype html><html lang="en"><meta charset="utf-8"><title>Long</title>
<style>body{margin:0}div{height:20000px;background:linear-gradient(#fff,#48c)}</style>
<div></div></html>"""

ACCOUNT = """<!doctype html><html lang="en"><meta charset="utf-8"><title>Account</title>
<style>body{margin:0;font:16px sans-serif}</style><h1>Signed in</h1></html>"""


class Pages(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        path = self.path.split("?", 1)[0]
        status, body = 404, "<!doctype html><title>Not found</title>"
        if path == "/":
            status, body = 200, ARTICLE
        elif path == "/long-article":
            status, body = 200, LONG
        elif path == "/account":
            cookies = self.headers.get("Cookie", "")
            signed_in = any(c.strip().startswith("session=") for c in cookies.split(";"))
            status, body = (200, ACCOUNT) if signed_in else (403, "<!doctype html><title>Sign in</title>")
        data = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Pages)
print("PORT", server.server_address[1], flush=True)
threading.Thread(target=server.serve_forever, daemon=True).start()
sys.stdin.read()
server.shutdown()
