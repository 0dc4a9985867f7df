{
    "schemes": {{ marshal .Schemes }},
    "swagger": "2.0",
    "info": {
        "description": "{{escape .Description}}",
        "title": "{{.Title}}",
        "contact": {},
        "version": "{{.Version}}"
    },
    "host": "{{.Host}}",
    "basePath": "{{.BasePath}}",
    "paths": {
        "/api/health-check": {
            "get": {
                "description": "Answers 200 while the service runs; touches no database.",
                "produces": ["application/json"],
                "tags": ["Internal"],
                "summary": "Проверка доступности сервиса",
                "responses": {
                    "200": {"description": "OK", "schema": {"$ref": "#/definitions/health_check.ResponseBody"}, "headers": {"Content-Encoding": {"type": "string", "enum": ["zstd", "gzip"], "description": "the coding this answer is compressed with, when the service offers it (http.compression), the request's Accept-Encoding accepts it and the body is larger than 1 KiB (streams: always); absent otherwise. Errors are never compressed."}, "Vary": {"type": "string", "enum": ["Accept-Encoding"], "description": "present whenever the service offers compression"}}}
                }
            }
        },
        "/api/v1/metrics": {
            "get": {
                "description": "CPU use of the service's own process in percent of one CPU since the previous sample (0 on the first), and its resident memory in percent of the machine's memory.",
                "produces": ["application/json"],
                "tags": ["metrics"],
                "summary": "get process metrics",
                "responses": {
                    "200": {"description": "OK", "schema": {"$ref": "#/definitions/metrics_service.Desc"}, "headers": {"Content-Encoding": {"type": "string", "enum": ["zstd", "gzip"], "description": "the coding this answer is compressed with, when the service offers it (http.compression), the request's Accept-Encoding accepts it and the body is larger than 1 KiB (streams: always); absent otherwise. Errors are never compressed."}, "Vary": {"type": "string", "enum": ["Accept-Encoding"], "description": "present whenever the service offers compression"}}}
                }
            }
        },
        "/api/v1/info": {
            "get": {
                "description": "The connector's self-description: the database kinds it serves and the fields of its connection and query forms.",
                "produces": ["application/json"],
                "tags": ["Module"],
                "summary": "Info",
                "responses": {
                    "200": {"description": "OK", "schema": {"$ref": "#/definitions/plugin_client.InfoResponse"}, "headers": {"Content-Encoding": {"type": "string", "enum": ["zstd", "gzip"], "description": "the coding this answer is compressed with, when the service offers it (http.compression), the request's Accept-Encoding accepts it and the body is larger than 1 KiB (streams: always); absent otherwise. Errors are never compressed."}, "Vary": {"type": "string", "enum": ["Accept-Encoding"], "description": "present whenever the service offers compression"}}}
                }
            }
        },
        "/api/v1/get-columns": {
            "post": {
                "description": "Names, database types and platform base types of the columns of a table or of an SQL query (query field \"sql\"), without reading its rows.",
                "consumes": ["application/json"],
                "produces": ["application/json"],
                "tags": ["Module"],
                "summary": "GetColumns",
                "parameters": [
                    {"description": "connection and query fields", "name": "query", "in": "body", "required": true, "schema": {"$ref": "#/definitions/plugin_client.GetColumnsRequest"}}
                ],
                "responses": {
                    "200": {"description": "OK", "schema": {"$ref": "#/definitions/plugin_client.GetColumnsResponse"}, "headers": {"Content-Encoding": {"type": "string", "enum": ["zstd", "gzip"], "description": "the coding this answer is compressed with, when the service offers it (http.compression), the request's Accept-Encoding accepts it and the body is larger than 1 KiB (streams: always); absent otherwise. Errors are never compressed."}, "Vary": {"type": "string", "enum": ["Accept-Encoding"], "description": "present whenever the service offers compression"}}},
                    "400": {"description": "Bad Request", "schema": {"$ref": "#/definitions/rest_service.ResponseError"}},
                    "413": {"description": "Request Entity Too Large: the body exceeds http.max_body_size", "schema": {"$ref": "#/definitions/rest_service.ResponseError"}},
                    "500": {"description": "Internal Server Error: a body that is not JSON or has a value of the wrong kind, a database error other than a failed connection or a syntax error, any other unexpected failure. A handler that fails unexpectedly answers {\"Message\":\"internal server error\"} instead.", "schema": {"$ref": "#/definitions/server_errors.ServiceError"}},
                    "503": {"description": "Service Unavailable: the connection limit of these connection fields (database.max_opened_connections) stayed taken for the whole connect wait", "schema": {"$ref": "#/definitions/rest_service.ResponseError"}}
                }
            }
        },
        "/api/v1/load-data": {
            "post": {
                "description": "Streams every row of the query as newline-delimited JSON (application/x-ndjson): one DataChunk object per line, each line validating against the 200 schema (compressed as a whole when Accept-Encoding asks for a coding the service offers, each chunk flushed through the compressor so that it decodes as soon as it arrives), \"limit\" rows per chunk (0: all rows in the last chunk). A body that cannot be bound is answered as any other route answers it (400, 413, 500), before the stream starts. Once the stream has started the status is 200 whatever happens: the last line has \"complete\" true on success; on failure (connection refused, wrong password, missing table, syntax error, an error while reading) it is an error line with \"data\" null, \"complete\" false and the cause in \"error\", also when no row came before it. \"progress\" and \"total\" are 0 on every line. See the README for how each PostgreSQL type is written.",
                "consumes": ["application/json"],
                "produces": ["application/x-ndjson"],
                "tags": ["Module"],
                "summary": "LoadData",
                "parameters": [
                    {"description": "connection and query fields, batch size", "name": "query", "in": "body", "required": true, "schema": {"$ref": "#/definitions/plugin_client.LoadDataRequest"}}
                ],
                "responses": {
                    "200": {"description": "stream of DataChunk objects, one per line; the last is a chunk with \"complete\" true or an error line with \"data\" null", "schema": {"$ref": "#/definitions/plugin_client.DataChunk"}, "headers": {"Content-Encoding": {"type": "string", "enum": ["zstd", "gzip"], "description": "the coding this answer is compressed with, when the service offers it (http.compression), the request's Accept-Encoding accepts it and the body is larger than 1 KiB (streams: always); absent otherwise. Errors are never compressed."}, "Vary": {"type": "string", "enum": ["Accept-Encoding"], "description": "present whenever the service offers compression"}}},
                    "400": {"description": "Bad Request", "schema": {"$ref": "#/definitions/rest_service.ResponseError"}},
                    "413": {"description": "Request Entity Too Large: the body exceeds http.max_body_size", "schema": {"$ref": "#/definitions/rest_service.ResponseError"}},
                    "500": {"description": "Internal Server Error: a body that is not JSON or has a value of the wrong kind; the stream does not start.", "schema": {"$ref": "#/definitions/server_errors.ServiceError"}}
                }
            }
        },
        "/api/v1/dataset-list": {
            "post": {
                "description": "Lists the datasets of a data source that offers them. This connector does not: the answer is 501 with an empty body.",
                "consumes": ["application/json"],
                "produces": ["application/json"],
                "tags": ["Module"],
                "summary": "DatasetList",
                "parameters": [
                    {"description": "connection and query fields", "name": "query", "in": "body", "required": true, "schema": {"$ref": "#/definitions/plugin_client.DatasetListRequest"}}
                ],
                "responses": {
                    "200": {"description": "OK", "schema": {"$ref": "#/definitions/plugin_client.DatasetListResponse"}, "headers": {"Content-Encoding": {"type": "string", "enum": ["zstd", "gzip"], "description": "the coding this answer is compressed with, when the service offers it (http.compression), the request's Accept-Encoding accepts it and the body is larger than 1 KiB (streams: always); absent otherwise. Errors are never compressed."}, "Vary": {"type": "string", "enum": ["Accept-Encoding"], "description": "present whenever the service offers compression"}}},
                    "400": {"description": "Bad Request", "schema": {"$ref": "#/definitions/rest_service.ResponseError"}},
                    "501": {"description": "not offered by this connector (empty body)"}
                }
            }
        },
        "/api/v1/dataset-table": {
            "post": {
                "description": "Reads one dataset of a data source that offers datasets. This connector does not: the answer is 501 with an empty body.",
                "consumes": ["application/json"],
                "produces": ["application/json"],
                "tags": ["Module"],
                "summary": "DatasetTable",
                "parameters": [
                    {"description": "connection and query fields", "name": "query", "in": "body", "required": true, "schema": {"$ref": "#/definitions/plugin_client.DatasetTableRequest"}}
                ],
                "responses": {
                    "200": {"description": "OK", "schema": {"$ref": "#/definitions/plugin_client.DatasetTableResponse"}, "headers": {"Content-Encoding": {"type": "string", "enum": ["zstd", "gzip"], "description": "the coding this answer is compressed with, when the service offers it (http.compression), the request's Accept-Encoding accepts it and the body is larger than 1 KiB (streams: always); absent otherwise. Errors are never compressed."}, "Vary": {"type": "string", "enum": ["Accept-Encoding"], "description": "present whenever the service offers compression"}}},
                    "400": {"description": "Bad Request", "schema": {"$ref": "#/definitions/rest_service.ResponseError"}},
                    "501": {"description": "not offered by this connector (empty body)"}
                }
            }
        },
        "/api/v1/get-rows": {
            "post": {
                "description": "One page of the query's rows (\"limit\", \"offset\"), optionally ordered by the column \"order_by\" (\"sort_order\" 1 ascending, 2 descending), and the total row count of the query.",
                "consumes": ["application/json"],
                "produces": ["application/json"],
                "tags": ["Module"],
                "summary": "GetRows",
                "parameters": [
                    {"description": "connection and query fields, page and order", "name": "query", "in": "body", "required": true, "schema": {"$ref": "#/definitions/plugin_client.GetRowsRequest"}}
                ],
                "responses": {
                    "200": {"description": "OK", "schema": {"$ref": "#/definitions/plugin_client.GetRowsResponse"}, "headers": {"Content-Encoding": {"type": "string", "enum": ["zstd", "gzip"], "description": "the coding this answer is compressed with, when the service offers it (http.compression), the request's Accept-Encoding accepts it and the body is larger than 1 KiB (streams: always); absent otherwise. Errors are never compressed."}, "Vary": {"type": "string", "enum": ["Accept-Encoding"], "description": "present whenever the service offers compression"}}},
                    "400": {"description": "Bad Request", "schema": {"$ref": "#/definitions/rest_service.ResponseError"}},
                    "413": {"description": "Request Entity Too Large: the body exceeds http.max_body_size", "schema": {"$ref": "#/definitions/rest_service.ResponseError"}},
                    "500": {"description": "Internal Server Error: a body that is not JSON or has a value of the wrong kind, a database error other than a failed connection or a syntax error, any other unexpected failure. A handler that fails unexpectedly answers {\"Message\":\"internal server error\"} instead.", "schema": {"$ref": "#/definitions/server_errors.ServiceError"}},
                    "503": {"description": "Service Unavailable: the connection limit of these connection fields (database.max_opened_connections) stayed taken for the whole connect wait", "schema": {"$ref": "#/definitions/rest_service.ResponseError"}}
                }
            }
        },
        "/api/v1/get-dsn": {
            "post": {
                "description": "The PostgreSQL connection URL built from the connection fields, for other components of the platform, with sslmode when the ssl field names a TLS mode. Opens no connection.",
                "consumes": ["application/json"],
                "produces": ["application/json"],
                "tags": ["Module"],
                "summary": "GetDsn",
                "parameters": [
                    {"description": "connection fields", "name": "query", "in": "body", "required": true, "schema": {"$ref": "#/definitions/plugin_client.GetDSNRequest"}}
                ],
                "responses": {
                    "200": {"description": "OK", "schema": {"$ref": "#/definitions/plugin_client.GetDSNResponse"}, "headers": {"Content-Encoding": {"type": "string", "enum": ["zstd", "gzip"], "description": "the coding this answer is compressed with, when the service offers it (http.compression), the request's Accept-Encoding accepts it and the body is larger than 1 KiB (streams: always); absent otherwise. Errors are never compressed."}, "Vary": {"type": "string", "enum": ["Accept-Encoding"], "description": "present whenever the service offers compression"}}},
                    "400": {"description": "Bad Request: the body could not be read, or the ssl field names no known mode", "schema": {"$ref": "#/definitions/rest_service.ResponseError"}},
                    "413": {"description": "Request Entity Too Large: the body exceeds http.max_body_size", "schema": {"$ref": "#/definitions/rest_service.ResponseError"}},
                    "500": {"description": "Internal Server Error: a body that is not JSON or has a value of the wrong kind, a database error other than a failed connection or a syntax error, any other unexpected failure. A handler that fails unexpectedly answers {\"Message\":\"internal server error\"} instead.", "schema": {"$ref": "#/definitions/server_errors.ServiceError"}}
                }
            }
        },
        "/api/v1/aggregate": {
            "post": {
                "description": "Runs one aggregate query built from the rule group: the first rule names the main table, later rules join further tables; each rule may group, aggregate (\"fun\": COUNT, SUM, AVG, MIN, MAX, MEDIAN …), filter, sort and page.",
                "consumes": ["application/json"],
                "produces": ["application/json"],
                "tags": ["Module"],
                "summary": "Aggregate",
                "parameters": [
                    {"description": "connection fields and rules", "name": "query", "in": "body", "required": true, "schema": {"$ref": "#/definitions/plugin_client.GetAggregateRequest"}}
                ],
                "responses": {
                    "200": {"description": "OK", "schema": {"$ref": "#/definitions/plugin_client.GetAggregateResponse"}, "headers": {"Content-Encoding": {"type": "string", "enum": ["zstd", "gzip"], "description": "the coding this answer is compressed with, when the service offers it (http.compression), the request's Accept-Encoding accepts it and the body is larger than 1 KiB (streams: always); absent otherwise. Errors are never compressed."}, "Vary": {"type": "string", "enum": ["Accept-Encoding"], "description": "present whenever the service offers compression"}}},
                    "400": {"description": "Bad Request", "schema": {"$ref": "#/definitions/rest_service.ResponseError"}},
                    "413": {"description": "Request Entity Too Large: the body exceeds http.max_body_size", "schema": {"$ref": "#/definitions/rest_service.ResponseError"}},
                    "500": {"description": "Internal Server Error: a body that is not JSON or has a value of the wrong kind, a database error other than a failed connection or a syntax error, any other unexpected failure. A handler that fails unexpectedly answers {\"Message\":\"internal server error\"} instead.", "schema": {"$ref": "#/definitions/server_errors.ServiceError"}},
                    "503": {"description": "Service Unavailable: the connection limit of these connection fields (database.max_opened_connections) stayed taken for the whole connect wait", "schema": {"$ref": "#/definitions/rest_service.ResponseError"}}
                }
            }
        },
        "/api/v1/count-aggregate": {
            "post": {
                "description": "The number of rows that the same rule group gives to aggregate.",
                "consumes": ["application/json"],
                "produces": ["application/json"],
                "tags": ["Module"],
                "summary": "CountAggregate",
                "parameters": [
                    {"description": "connection fields and rules", "name": "query", "in": "body", "required": true, "schema": {"$ref": "#/definitions/plugin_client.CountAggregateRequest"}}
                ],
                "responses": {
                    "200": {"description": "OK", "schema": {"$ref": "#/definitions/plugin_client.CountAggregateResponse"}, "headers": {"Content-Encoding": {"type": "string", "enum": ["zstd", "gzip"], "description": "the coding this answer is compressed with, when the service offers it (http.compression), the request's Accept-Encoding accepts it and the body is larger than 1 KiB (streams: always); absent otherwise. Errors are never compressed."}, "Vary": {"type": "string", "enum": ["Accept-Encoding"], "description": "present whenever the service offers compression"}}},
                    "400": {"description": "Bad Request", "schema": {"$ref": "#/definitions/rest_service.ResponseError"}},
                    "413": {"description": "Request Entity Too Large: the body exceeds http.max_body_size", "schema": {"$ref": "#/definitions/rest_service.ResponseError"}},
                    "500": {"description": "Internal Server Error: a body that is not JSON or has a value of the wrong kind, a database error other than a failed connection or a syntax error, any other unexpected failure. A handler that fails unexpectedly answers {\"Message\":\"internal server error\"} instead.", "schema": {"$ref": "#/definitions/server_errors.ServiceError"}},
                    "503": {"description": "Service Unavailable: the connection limit of these connection fields (database.max_opened_connections) stayed taken for the whole connect wait", "schema": {"$ref": "#/definitions/rest_service.ResponseError"}}
                }
            }
        },
        "/api/v1/table-list": {
            "post": {
                "description": "The tables and views of the database with their columns, a page at a time (\"offset\", \"limit\"), and their total.",
                "consumes": ["application/json"],
                "produces": ["application/json"],
                "tags": ["Module"],
                "summary": "TableList",
                "parameters": [
                    {"description": "connection fields and page", "name": "query", "in": "body", "required": true, "schema": {"$ref": "#/definitions/plugin_client.TableListRequest"}}
                ],
                "responses": {
                    "200": {"description": "OK", "schema": {"$ref": "#/definitions/plugin_client.TableListResponse"}, "headers": {"Content-Encoding": {"type": "string", "enum": ["zstd", "gzip"], "description": "the coding this answer is compressed with, when the service offers it (http.compression), the request's Accept-Encoding accepts it and the body is larger than 1 KiB (streams: always); absent otherwise. Errors are never compressed."}, "Vary": {"type": "string", "enum": ["Accept-Encoding"], "description": "present whenever the service offers compression"}}},
                    "400": {"description": "Bad Request", "schema": {"$ref": "#/definitions/rest_service.ResponseError"}},
                    "413": {"description": "Request Entity Too Large: the body exceeds http.max_body_size", "schema": {"$ref": "#/definitions/rest_service.ResponseError"}},
                    "500": {"description": "Internal Server Error: a body that is not JSON or has a value of the wrong kind, a database error other than a failed connection or a syntax error, any other unexpected failure. A handler that fails unexpectedly answers {\"Message\":\"internal server error\"} instead.", "schema": {"$ref": "#/definitions/server_errors.ServiceError"}},
                    "503": {"description": "Service Unavailable: the connection limit of these connection fields (database.max_opened_connections) stayed taken for the whole connect wait", "schema": {"$ref": "#/definitions/rest_service.ResponseError"}}
                }
            }
        },
        "/api/v1/aggregate-func-implemented": {
            "get": {
                "description": "Names of the aggregate functions that rules may use in \"fun\".",
                "produces": ["application/json"],
                "tags": ["Module"],
                "summary": "AggregateFuncsImplemented",
                "parameters": [
                    {"type": "boolean", "description": "not read by this connector", "name": "is_local", "in": "query"}
                ],
                "responses": {
                    "200": {"description": "OK", "schema": {"type": "array", "items": {"type": "string"}}, "headers": {"Content-Encoding": {"type": "string", "enum": ["zstd", "gzip"], "description": "the coding this answer is compressed with, when the service offers it (http.compression), the request's Accept-Encoding accepts it and the body is larger than 1 KiB (streams: always); absent otherwise. Errors are never compressed."}, "Vary": {"type": "string", "enum": ["Accept-Encoding"], "description": "present whenever the service offers compression"}}},
                    "400": {"description": "Bad Request", "schema": {"$ref": "#/definitions/rest_service.ResponseError"}}
                }
            }
        },
        "/api/v1/export": {
            "post": {
                "description": "Turns a stream of rows into a file: first a JSON list of column descriptions, then one JSON list of values per row. Needs a data source that exports; this connector answers 501 with an empty body.",
                "consumes": ["application/x-json-stream"],
                "produces": ["application/octet-stream"],
                "tags": ["Module"],
                "summary": "Export input rows stream to file",
                "parameters": [
                    {"description": "column descriptions, then rows", "name": "query", "in": "body", "required": true, "schema": {"type": "array", "items": {"$ref": "#/definitions/export_api.ColumnsInfo"}}}
                ],
                "responses": {
                    "200": {"description": "the file", "schema": {"type": "file"}},
                    "400": {"description": "Bad Request", "schema": {"$ref": "#/definitions/rest_service.ResponseError"}},
                    "501": {"description": "not offered by this connector (empty body)"}
                }
            }
        },
        "/api/v1/archive": {
            "post": {
                "description": "Opens a new archive whose pages export-to-archive fills. This connector answers 501 with an empty body.",
                "produces": ["application/json"],
                "tags": ["Module"],
                "summary": "CreateArchive input rows stream to file",
                "responses": {
                    "200": {"description": "OK", "schema": {"$ref": "#/definitions/export_api.CreateArchiveResponse"}, "headers": {"Content-Encoding": {"type": "string", "enum": ["zstd", "gzip"], "description": "the coding this answer is compressed with, when the service offers it (http.compression), the request's Accept-Encoding accepts it and the body is larger than 1 KiB (streams: always); absent otherwise. Errors are never compressed."}, "Vary": {"type": "string", "enum": ["Accept-Encoding"], "description": "present whenever the service offers compression"}}},
                    "400": {"description": "Bad Request", "schema": {"$ref": "#/definitions/rest_service.ResponseError"}},
                    "501": {"description": "not offered by this connector (empty body)"}
                }
            }
        },
        "/api/v1/archive/{id}/{page_name}/export": {
            "post": {
                "description": "Adds one page, built from a stream of rows as for export, to an open archive. This connector answers 501 with an empty body.",
                "consumes": ["application/x-json-stream"],
                "produces": ["application/json"],
                "tags": ["Module"],
                "summary": "ExportToArchive input rows stream to file",
                "parameters": [
                    {"type": "string", "description": "archive id", "name": "id", "in": "path", "required": true},
                    {"type": "string", "description": "name of the new page", "name": "page_name", "in": "path", "required": true},
                    {"description": "column descriptions, then rows", "name": "query", "in": "body", "required": true, "schema": {"type": "array", "items": {"$ref": "#/definitions/export_api.ColumnsInfo"}}}
                ],
                "responses": {
                    "200": {"description": "OK (empty body)"},
                    "400": {"description": "Bad Request", "schema": {"$ref": "#/definitions/rest_service.ResponseError"}},
                    "501": {"description": "not offered by this connector (empty body)"}
                }
            }
        },
        "/api/v1/archive/{id}/download": {
            "post": {
                "description": "Sends the archive with all its pages. This connector answers 501 with an empty body.",
                "produces": ["application/octet-stream"],
                "tags": ["Module"],
                "summary": "DownloadArchive input rows stream to file",
                "parameters": [
                    {"type": "string", "description": "archive id", "name": "id", "in": "path", "required": true}
                ],
                "responses": {
                    "200": {"description": "the archive", "schema": {"type": "file"}},
                    "400": {"description": "Bad Request", "schema": {"$ref": "#/definitions/rest_service.ResponseError"}},
                    "501": {"description": "not offered by this connector (empty body)"}
                }
            }
        },
        "/api/module/v1/check-connection": {
            "post": {
                "description": "Opens a connection with the given fields and runs a trivial query. 200 with an empty body when it works; 400 with the reason when it does not.",
                "consumes": ["application/json"],
                "tags": ["Module"],
                "summary": "CheckConnection",
                "parameters": [
                    {"description": "connection fields", "name": "query", "in": "body", "required": true, "schema": {"$ref": "#/definitions/plugin_client.ConnectRequest"}}
                ],
                "responses": {
                    "200": {"description": "OK (empty body)"},
                    "400": {"description": "Bad Request", "schema": {"$ref": "#/definitions/rest_service.ResponseError"}},
                    "413": {"description": "Request Entity Too Large: the body exceeds http.max_body_size", "schema": {"$ref": "#/definitions/rest_service.ResponseError"}},
                    "500": {"description": "Internal Server Error: a body that is not JSON or has a value of the wrong kind, a database error other than a failed connection or a syntax error, any other unexpected failure. A handler that fails unexpectedly answers {\"Message\":\"internal server error\"} instead.", "schema": {"$ref": "#/definitions/server_errors.ServiceError"}}
                }
            }
        }
    },
    "definitions": {
        "export_api.ColumnsInfo": {
            "type": "object",
            "properties": {
                "name": {"type": "string"},
                "column_type": {"type": "string"}
            }
        },
        "export_api.CreateArchiveResponse": {
            "type": "object",
            "properties": {
                "id": {"type": "string"}
            }
        },
        "health_check.ResponseBody": {
            "type": "object",
            "properties": {
                "version": {"type": "string", "example": "1.0.0"},
                "success": {"type": "integer", "example": 1}
            }
        },
        "metrics_service.Desc": {
            "type": "object",
            "properties": {
                "cpu": {"type": "number", "description": "percent of one CPU since the previous sample"},
                "memory": {"type": "number", "description": "resident memory in percent of physical memory"}
            }
        },
        "plugin_client.ConnectRequest": {
            "type": "object",
            "properties": {
                "connect_fields": {"type": "array", "items": {"$ref": "#/definitions/types.FieldValue"}}
            }
        },
        "plugin_client.CountAggregateRequest": {
            "type": "object",
            "properties": {
                "connect_fields": {"type": "array", "items": {"$ref": "#/definitions/types.FieldValue"}},
                "rule_group": {"type": "array", "items": {"$ref": "#/definitions/types.Rule"}}
            }
        },
        "plugin_client.CountAggregateResponse": {
            "type": "object",
            "properties": {
                "total": {"type": "integer"}
            }
        },
        "plugin_client.DataChunk": {
            "type": "object",
            "properties": {
                "data": {"allOf": [{"$ref": "#/definitions/plugin_client.DataType"}], "x-nullable": true, "description": "the rows of this chunk (an empty list when it holds none); null on an error line"},
                "progress": {"type": "integer", "description": "always 0 in this connector"},
                "total": {"type": "integer", "description": "always 0 in this connector"},
                "complete": {"type": "boolean", "description": "true on the last chunk of a stream that succeeded"},
                "error": {"type": "string", "description": "why the stream failed (the innermost cause); empty otherwise"}
            }
        },
        "plugin_client.DataType": {
            "type": "array",
            "description": "rows, each an object from column name to value; the README has how each PostgreSQL type is written",
            "items": {"type": "object", "additionalProperties": true}
        },
        "plugin_client.DatasetListRequest": {
            "type": "object",
            "properties": {
                "connectFields": {"type": "array", "items": {"$ref": "#/definitions/types.FieldValue"}},
                "queryFields": {"type": "array", "items": {"$ref": "#/definitions/types.FieldValue"}}
            }
        },
        "plugin_client.DatasetListResponse": {
            "type": "object",
            "properties": {
                "rows": {"type": "array", "items": {"$ref": "#/definitions/types.ResultDatasetList"}},
                "total": {"type": "integer"}
            }
        },
        "plugin_client.DatasetTableRequest": {
            "type": "object",
            "properties": {
                "connect_fields": {"type": "array", "items": {"$ref": "#/definitions/types.FieldValue"}},
                "query_fields": {"type": "array", "items": {"$ref": "#/definitions/types.FieldValue"}}
            }
        },
        "plugin_client.DatasetTableResponse": {
            "type": "object",
            "properties": {
                "columns": {"type": "array", "items": {"$ref": "#/definitions/plugin_client.TableColumn"}},
                "rows": {"type": "array", "items": {"type": "object", "additionalProperties": true}},
                "total": {"type": "integer"}
            }
        },
        "plugin_client.GetAggregateRequest": {
            "type": "object",
            "properties": {
                "connect_fields": {"type": "array", "items": {"$ref": "#/definitions/types.FieldValue"}},
                "rule_group": {"type": "array", "items": {"$ref": "#/definitions/types.Rule"}}
            }
        },
        "plugin_client.GetAggregateResponse": {
            "type": "object",
            "properties": {
                "rows": {"type": "array", "items": {"type": "object", "additionalProperties": true}}
            }
        },
        "plugin_client.GetColumnsRequest": {
            "type": "object",
            "properties": {
                "connect_fields": {"type": "array", "items": {"$ref": "#/definitions/types.FieldValue"}},
                "query_fields": {"type": "array", "items": {"$ref": "#/definitions/types.FieldValue"}}
            }
        },
        "plugin_client.GetColumnsResponse": {
            "type": "object",
            "properties": {
                "columns": {"type": "array", "x-nullable": true, "description": "null when the query has no column of a kept type", "items": {"$ref": "#/definitions/types.ColumnInfo"}},
                "progress_type": {"allOf": [{"$ref": "#/definitions/types.ProgressType"}], "x-nullable": true, "description": "reserved for loading progress; null in this connector"}
            }
        },
        "plugin_client.GetDSNRequest": {
            "type": "object",
            "properties": {
                "connect_fields": {"type": "array", "items": {"$ref": "#/definitions/types.FieldValue"}}
            }
        },
        "plugin_client.GetDSNResponse": {
            "type": "object",
            "properties": {
                "DSN": {"type": "string", "example": "postgres://demo:demo@127.0.0.1:5432/demo"}
            }
        },
        "plugin_client.GetRowsRequest": {
            "type": "object",
            "properties": {
                "connect_fields": {"type": "array", "items": {"$ref": "#/definitions/types.FieldValue"}},
                "query_fields": {"type": "array", "items": {"$ref": "#/definitions/types.FieldValue"}},
                "limit": {"type": "integer", "example": 10},
                "offset": {"type": "integer", "example": 0},
                "order_by": {"type": "string", "description": "column to order by; empty: no order"},
                "sort_order": {"$ref": "#/definitions/types.SortOrder"}
            }
        },
        "plugin_client.GetRowsResponse": {
            "type": "object",
            "properties": {
                "rows": {"$ref": "#/definitions/plugin_client.DataType"},
                "total": {"type": "integer"}
            }
        },
        "plugin_client.InfoResponse": {
            "type": "object",
            "properties": {
                "plugin_name": {"type": "string"},
                "datasource_types": {"type": "array", "items": {"$ref": "#/definitions/types.DatasourceType"}},
                "version": {"type": "string"},
                "type": {"type": "array", "items": {"$ref": "#/definitions/types.PluginType"}},
                "source_type": {"type": "string"},
                "cache_type": {"$ref": "#/definitions/types.SourceType"},
                "status": {"type": "boolean"},
                "connect_fields": {"type": "array", "items": {"$ref": "#/definitions/types.FieldInfo"}},
                "additional_connect_fields": {"type": "array", "x-nullable": true, "items": {"$ref": "#/definitions/types.AdditionalFieldInfo"}},
                "query_view": {"$ref": "#/definitions/types.PluginQueryView"},
                "query_fields": {"type": "array", "items": {"$ref": "#/definitions/types.FieldInfo"}}
            }
        },
        "plugin_client.LoadDataRequest": {
            "type": "object",
            "properties": {
                "connect_fields": {"type": "array", "items": {"$ref": "#/definitions/types.FieldValue"}},
                "query_fields": {"type": "array", "items": {"$ref": "#/definitions/types.FieldValue"}},
                "columns": {"type": "array", "items": {"$ref": "#/definitions/types.ColumnInfo"}},
                "limit": {"type": "integer", "description": "rows per chunk; 0: every row in the last chunk", "example": 1000}
            }
        },
        "plugin_client.TableColumn": {
            "type": "object",
            "properties": {
                "key": {"type": "string"},
                "labels": {"type": "array", "items": {"$ref": "#/definitions/types.LabelLanguage"}}
            }
        },
        "plugin_client.TableListRequest": {
            "type": "object",
            "properties": {
                "connect_fields": {"type": "array", "items": {"$ref": "#/definitions/types.FieldValue"}},
                "offset": {"type": "integer", "example": 0},
                "limit": {"type": "integer", "example": 10}
            }
        },
        "plugin_client.TableListResponse": {
            "type": "object",
            "properties": {
                "rows": {"type": "array", "items": {"$ref": "#/definitions/plugin_client.TableListResponseTable"}},
                "total": {"type": "integer"}
            }
        },
        "plugin_client.TableListResponseTable": {
            "type": "object",
            "properties": {
                "name": {"type": "string"},
                "scheme": {"type": "string"},
                "columns": {"type": "array", "items": {"$ref": "#/definitions/plugin_client.TableListResponseTableColumn"}}
            }
        },
        "plugin_client.TableListResponseTableColumn": {
            "type": "object",
            "properties": {
                "name": {"type": "string"},
                "type": {"type": "string"}
            }
        },
        "rest_service.ResponseError": {
            "type": "object",
            "required": ["code", "httpCode", "title", "message", "traceID"],
            "properties": {
                "code": {"type": "string", "example": "bad request"},
                "httpCode": {"type": "integer", "example": 400},
                "title": {"type": "string", "example": "Bad request"},
                "message": {"type": "string"},
                "error": {"type": "string", "description": "text of the underlying error; left out when there is none"},
                "errors": {"type": "object", "description": "failed fields by path; left out when absent", "additionalProperties": {"$ref": "#/definitions/server_errors.ValidationErrorField"}},
                "traceID": {"type": "string", "description": "trace id of the request, 32 hexadecimal digits"}
            }
        },
        "server_errors.ServiceError": {
            "type": "object",
            "description": "The fixed body of a 500 answer: capitalised keys beside \"code\", no trace id; the cause is in the service's log.",
            "properties": {
                "code": {"type": "string", "enum": ["internal server error"]},
                "Title": {"type": "string", "enum": ["Internal server error"]},
                "Message": {"type": "string", "enum": ["unhandled server error"]},
                "HttpCode": {"type": "integer", "enum": [500]},
                "SourceError": {"type": "object", "additionalProperties": true, "description": "the database server's report (Severity, Code, Message, Detail, Hint, Position, … as PostgreSQL gives them) when a database error reaches the answer unwrapped, as for aggregate queries; {} otherwise"},
                "Errors": {"type": "object", "x-nullable": true, "description": "always null"}
            }
        },
        "server_errors.ValidationErrorField": {
            "type": "object",
            "properties": {
                "key": {"type": "string", "example": "required"},
                "condition": {"type": "string"}
            }
        },
        "types.AdditionalFieldInfo": {
            "type": "object",
            "properties": {
                "datasource_type_name": {"type": "string"},
                "connect_fields": {"type": "array", "items": {"$ref": "#/definitions/types.FieldInfo"}}
            }
        },
        "types.ColumnInfo": {
            "type": "object",
            "properties": {
                "Name": {"type": "string"},
                "Path": {"type": "string"},
                "Type": {"type": "string", "description": "type name as the database reports it"},
                "BaseType": {"$ref": "#/definitions/types.ColumnType"}
            }
        },
        "types.ColumnType": {
            "type": "integer",
            "enum": [0, 1, 2, 3],
            "x-enum-varnames": ["ColumnTypeString", "ColumnTypeNumber", "ColumnTypeDate", "ColumnTypeBoolean"]
        },
        "types.DatasourceType": {
            "type": "object",
            "properties": {
                "name": {"type": "string"},
                "logo_link": {"type": "string"},
                "title": {"type": "string"},
                "translation": {"type": "array", "items": {"$ref": "#/definitions/types.LabelLanguage"}}
            }
        },
        "types.FieldInfo": {
            "type": "object",
            "properties": {
                "labels": {"type": "array", "items": {"$ref": "#/definitions/types.LabelLanguage"}},
                "placeholder": {"type": "array", "x-nullable": true, "items": {"$ref": "#/definitions/types.LabelLanguage"}},
                "help": {"type": "array", "x-nullable": true, "items": {"$ref": "#/definitions/types.LabelLanguage"}},
                "string_format_parameters": {"type": "array", "x-nullable": true, "items": {"$ref": "#/definitions/types.StringFormatParameter"}},
                "type": {"type": "string"},
                "name": {"type": "string"},
                "value": {"type": "string"},
                "multi_value": {"type": "array", "x-nullable": true, "items": {"type": "string"}},
                "file_type": {"type": "array", "x-nullable": true, "items": {"$ref": "#/definitions/types.PluginFileType"}},
                "validation": {"type": "array", "x-nullable": true, "items": {"$ref": "#/definitions/types.FieldValidation"}},
                "keep_secure": {"type": "boolean"}
            }
        },
        "types.FieldValidation": {
            "type": "object",
            "properties": {
                "type": {"type": "string"},
                "value": {"type": "string"}
            }
        },
        "types.FieldValue": {
            "type": "object",
            "properties": {
                "name": {"type": "string", "description": "host, port, database, login, password (connection); sql (query)", "example": "host"},
                "value": {"type": "string", "example": "127.0.0.1"},
                "multi_value": {"type": "array", "items": {"type": "string"}}
            }
        },
        "types.LabelLanguage": {
            "type": "object",
            "properties": {
                "region": {"type": "string", "example": "en"},
                "value": {"type": "string"}
            }
        },
        "types.PluginFileType": {
            "type": "string",
            "enum": [".json"],
            "x-enum-varnames": ["PluginFileTypeJson"]
        },
        "types.PluginQueryView": {
            "type": "integer",
            "enum": [0, 1, 2, 3, 4, 5],
            "x-enum-varnames": ["PluginQueryViewFields", "PluginQueryViewFile", "PluginQueryViewList", "PluginQueryViewMultiList", "PluginQueryViewPaginatedList", "PluginQueryViewTable"]
        },
        "types.PluginType": {
            "type": "string",
            "enum": ["source", "dataset", "reader"],
            "x-enum-varnames": ["PluginTypeSource", "PluginTypeDataset", "PluginTypeDataReader"]
        },
        "types.ProgressType": {
            "type": "integer",
            "enum": [1, 2],
            "x-enum-varnames": ["ProgressTypeBytes", "ProgressTypeRows"]
        },
        "types.ResultDatasetList": {
            "type": "object",
            "properties": {
                "id": {"type": "string"},
                "name": {"type": "string"},
                "next": {"type": "boolean", "x-nullable": true}
            }
        },
        "types.Rule": {
            "type": "object",
            "properties": {
                "table_name": {"type": "array", "description": "schema and table", "items": {"type": "string"}, "example": ["public", "orders"]},
                "foreign_key": {"type": "string", "x-nullable": true},
                "join_table": {"type": "array", "x-nullable": true, "items": {"type": "string"}},
                "join_column": {"type": "string", "x-nullable": true},
                "join_type": {"type": "string", "x-nullable": true},
                "group": {"type": "array", "items": {"type": "string"}, "example": ["status"]},
                "column": {"type": "array", "items": {"$ref": "#/definitions/types.RuleColumn"}},
                "sort": {"type": "array", "items": {"$ref": "#/definitions/types.RuleSort"}},
                "filter": {"type": "array", "items": {"$ref": "#/definitions/types.RuleFilter"}},
                "select": {"type": "array", "items": {"type": "string"}},
                "limit": {"type": "integer", "x-nullable": true},
                "offset": {"type": "integer", "x-nullable": true}
            }
        },
        "types.RuleColumn": {
            "type": "object",
            "properties": {
                "name": {"type": "string", "example": "amount"},
                "as": {"type": "string", "example": "total"},
                "fun": {"type": "string", "example": "SUM"}
            }
        },
        "types.RuleFilter": {
            "type": "object",
            "properties": {
                "name": {"type": "string"},
                "action": {"type": "string"},
                "value": {"description": "any JSON value"},
                "logical": {"type": "string"},
                "group_uid": {"type": "string"},
                "child": {"type": "array", "items": {"$ref": "#/definitions/types.RuleFilter"}}
            }
        },
        "types.RuleSort": {
            "type": "object",
            "properties": {
                "name": {"type": "string", "example": "total"},
                "direction": {"type": "integer", "description": "1 ascending, 2 descending", "example": 2}
            }
        },
        "types.SortOrder": {
            "type": "integer",
            "enum": [1, 2],
            "x-enum-varnames": ["SortOrderAsc", "SortOrderDesc"]
        },
        "types.SourceType": {
            "type": "string",
            "enum": ["xls", "xml", "csv", "json", "mongo", "clickhouse", "postgres", "mysql", "sqlserver", "bigquery", "vertica", "mssql", "oracle", "vantor", "ydb"],
            "x-enum-varnames": ["SourceTypeXLS", "SourceTypeXML", "SourceTypeCSV", "SourceTypeJSON", "SourceTypeMongo", "SourceTypeClickHouse", "SourceTypePostgres", "SourceTypeMySql", "SourceTypeSqlServer", "SourceTypeBigQuery", "SourceTypeVertica", "SourceTypeMSSql", "SourceTypeOracle", "SourceTypeVantor", "SourceTypeYDB"]
        },
        "types.StringFormatParameter": {
            "type": "object",
            "properties": {
                "name": {"type": "string"},
                "output": {"type": "string"}
            }
        }
    }
}
