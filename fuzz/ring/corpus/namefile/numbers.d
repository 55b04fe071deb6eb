Message TYPE_X 1e999
Message TYPE_Y -32769
Message TYPE_Z +00012.
"unclosed
