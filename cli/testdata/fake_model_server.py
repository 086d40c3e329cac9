#!/usr/bin/env python3
"""A stand-in for a model server, for tests.

Usage: fake_model_server.py DIR [--ipv6]

Listens on 127.0.0.1 (::1 with --ipv6) at a port of the system's choice and prints that port
on one line, or 0 when it cannot listen there.
Connection N is answered with the bytes of DIR/reply.N, sent as they are, and then closed;
an empty reply file means: close the sending side at once, before the request is read. Only
"{request}" in a reply is replaced, by the request it answers escaped as the inside of a JSON
string, as an echoing server would send it back, and "{credential}", by the value of the
request's Authorization or x-api-key header as a server reads it (white space around it
trimmed), escaped the same way; "{repeat N}TEXT{/repeat}" sends TEXT N times, as a stream of
any length. The raw bytes of request N (its head and
Content-Length bytes of body) are stored in DIR/request.N. The server ends once every reply
file has been used, or after a minute without a connection.
"""

import json
import os
import re
import socket
import sys


def read_request(connection):
    data = b""
    while b"\r\n\r\n" not in data:
        piece = connection.recv(65536)
        if not piece:
            return data
        data += piece
    head, _, _ = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    total = len(head) + 4 + length
    while len(data) < total:
        piece = connection.recv(65536)
        if not piece:
            break
        data += piece
    return data


def credential(request):
    head, _, _ = request.partition(b"\r\n\r\n")
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() in (b"authorization", b"x-api-key"):
            return value.strip(b" \t")
    return b""


def json_inside(data):
    return json.dumps(data.decode("utf-8", "replace"))[1:-1].encode()


def send_reply(connection, reply):
    parts = re.split(rb"\{repeat (\d+)\}(.*?)\{/repeat\}", reply, flags=re.S)
    try:
        for index in range(0, len(parts), 3):
            connection.sendall(parts[index])
            if index + 2 < len(parts):
                left, text = int(parts[index + 1]), parts[index + 2]
                per_block = max(1, 65536 // max(1, len(text)))
                while left > 0:
                    connection.sendall(text * min(left, per_block))
                    left -= per_block
    except OSError:
        pass  # the client gave up before the end


def main():
    folder = sys.argv[1]
    replies = []
    while os.path.exists(os.path.join(folder, f"reply.{len(replies)}")):
        with open(os.path.join(folder, f"reply.{len(replies)}"), "rb") as reply:
            replies.append(reply.read())

    ipv6 = sys.argv[2:] == ["--ipv6"]
    try:
        listener = socket.socket(socket.AF_INET6 if ipv6 else socket.AF_INET, socket.SOCK_STREAM)
        listener.bind(("::1" if ipv6 else "127.0.0.1", 0))
    except OSError:
        print(0, flush=True)
        return
    listener.listen(8)
    listener.settimeout(300)
    print(listener.getsockname()[1], flush=True)

    for index, reply in enumerate(replies):
        try:
            connection, _ = listener.accept()
        except socket.timeout:
            break
        with connection:
            connection.settimeout(300)
            if not reply:
                connection.shutdown(socket.SHUT_WR)
            request = read_request(connection)
            with open(os.path.join(folder, f"request.{index}"), "wb") as record:
                record.write(request)
            if reply:
                reply = reply.replace(b"{request}", json_inside(request))
                send_reply(connection, reply.replace(b"{credential}", json_inside(credential(request))))
    listener.close()


if __name__ == "__main__":
    main()
