// The API's OpenAPI 3 document, written by hand beside the routes of
// ui/api_routes.cc; tests/ui/api_test.cc checks that the two agree.
#include "ui/api_routes.h"

namespace vlm {
namespace {

// A raw string with the "json" delimiter, so quotes and backslashes appear as written. It applies
// the bearer scheme to every path and lists itself at /api/v1/openapi.json. The figure of 50
// requests a second in its description matches kApiRequestsPerSecond, and changing one means
// changing the other. The Id path pattern, the Schedule and Changes shapes with
// additionalProperties false, and the status codes listed for each route describe what clients may
// expect, so they must follow any change to the routes.
constexpr char kDocument[] = R"json({
  "openapi": "3.0.3",
  "info": {
    "title": "Velmorant API",
    "version": "1",
    "description": "Scripts list, create, change, run and remove notifications. Every request carries Authorization: Bearer <token> (the token is on the Preferences page). At most 50 requests a second per client. Refusals are JSON: {\"code\": message number, \"message\": text}."
  },
  "servers": [{"url": "http://127.0.0.1:8573"}],
  "security": [{"bearer": []}],
  "paths": {
    "/api/v1/notifications": {
      "get": {
        "summary": "A page of the notification list, with the number of matches",
        "parameters": [
          {"name": "state", "in": "query", "schema": {"type": "string", "enum": ["all", "enabled", "disabled"]}},
          {"name": "q", "in": "query", "description": "Text in the name or description (case ignored)", "schema": {"type": "string"}},
          {"name": "sort", "in": "query", "schema": {"type": "string", "enum": ["name", "-name", "nextDue", "-nextDue", "lastRun", "-lastRun", "id", "-id"]}},
          {"name": "offset", "in": "query", "schema": {"type": "integer", "minimum": 0, "default": 0}},
          {"name": "limit", "in": "query", "schema": {"type": "integer", "minimum": 1, "maximum": 1000, "default": 50}}
        ],
        "responses": {
          "200": {"description": "The page", "content": {"application/json": {"schema": {"$ref": "#/components/schemas/List"}}}},
          "400": {"$ref": "#/components/responses/Error"},
          "401": {"$ref": "#/components/responses/Error"}
        }
      },
      "post": {
        "summary": "Create a web-page watch from JSON, or import a notification text",
        "parameters": [
          {"name": "allowPrograms", "in": "query", "description": "For application/x-velmorant bodies: accept a notification that runs programs or touches files", "schema": {"type": "boolean"}}
        ],
        "requestBody": {
          "required": true,
          "content": {
            "application/json": {"schema": {"oneOf": [{"$ref": "#/components/schemas/WebWatch"}, {"$ref": "#/components/schemas/ImportText"}]}},
            "application/x-velmorant": {"schema": {"type": "string", "description": "A .vlm file, plain or enciphered"}}
          }
        },
        "responses": {
          "201": {"description": "The new notification, with what it will run", "content": {"application/json": {"schema": {"$ref": "#/components/schemas/Notification"}}}},
          "400": {"$ref": "#/components/responses/Error"},
          "401": {"$ref": "#/components/responses/Error"},
          "413": {"$ref": "#/components/responses/Error"},
          "422": {"$ref": "#/components/responses/Error"}
        }
      }
    },
    "/api/v1/notifications/{id}": {
      "parameters": [{"$ref": "#/components/parameters/Id"}],
      "get": {
        "summary": "One notification's settings (plug-in configurations left out)",
        "responses": {
          "200": {"description": "The notification", "content": {"application/json": {"schema": {"$ref": "#/components/schemas/Notification"}}}},
          "404": {"$ref": "#/components/responses/Error"}
        }
      },
      "patch": {
        "summary": "Change name, description, enabled, schedule or check frequency",
        "requestBody": {"required": true, "content": {"application/json": {"schema": {"$ref": "#/components/schemas/Changes"}}}},
        "responses": {
          "200": {"description": "The notification as changed", "content": {"application/json": {"schema": {"$ref": "#/components/schemas/Notification"}}}},
          "400": {"$ref": "#/components/responses/Error"},
          "404": {"$ref": "#/components/responses/Error"},
          "409": {"$ref": "#/components/responses/Error"},
          "422": {"$ref": "#/components/responses/Error"}
        }
      },
      "delete": {
        "summary": "Delete the notification and its files",
        "responses": {
          "204": {"description": "Deleted"},
          "404": {"$ref": "#/components/responses/Error"}
        }
      }
    },
    "/api/v1/notifications/{id}/run": {
      "parameters": [{"$ref": "#/components/parameters/Id"}],
      "post": {
        "summary": "Run the notification now and wait for its outcome",
        "requestBody": {"required": false, "content": {"application/json": {"schema": {"type": "object", "properties": {"force": {"type": "boolean", "description": "Run a disabled notification too"}}, "additionalProperties": false}}}},
        "responses": {
          "200": {"description": "The run", "content": {"application/json": {"schema": {"$ref": "#/components/schemas/Run"}}}},
          "404": {"$ref": "#/components/responses/Error"},
          "409": {"$ref": "#/components/responses/Error"}
        }
      }
    },
    "/api/v1/notifications/{id}/duplicate": {
      "parameters": [{"$ref": "#/components/parameters/Id"}],
      "post": {
        "summary": "A copy with a new id and a fresh status",
        "responses": {
          "201": {"description": "The copy", "content": {"application/json": {"schema": {"$ref": "#/components/schemas/Notification"}}}},
          "404": {"$ref": "#/components/responses/Error"}
        }
      }
    },
    "/api/v1/notifications/{id}/export": {
      "parameters": [{"$ref": "#/components/parameters/Id"}],
      "get": {
        "summary": "The plain .vlm text, as the main window exports it",
        "responses": {
          "200": {"description": "The text", "content": {"application/x-velmorant": {"schema": {"type": "string"}}}},
          "404": {"$ref": "#/components/responses/Error"}
        }
      }
    },
    "/api/v1/notifications/{id}/history": {
      "parameters": [{"$ref": "#/components/parameters/Id"}],
      "get": {
        "summary": "The runs the history recorded, oldest first, and the values the tests picked",
        "responses": {
          "200": {"description": "Runs and values", "content": {"application/json": {"schema": {"type": "object", "properties": {"runs": {"type": "array", "items": {"type": "object", "properties": {"time": {"type": "string"}, "outcome": {"type": "string", "enum": ["sent", "not sent", "failed"]}, "reason": {"type": "string"}, "size": {"type": "integer", "nullable": true}}}}, "values": {"type": "array", "items": {"type": "object", "properties": {"time": {"type": "string"}, "tag": {"type": "string"}, "value": {"type": "string"}, "number": {"type": "number", "nullable": true}}}}}}}}},
          "404": {"$ref": "#/components/responses/Error"}
        }
      }
    },
    "/api/v1/plugins": {
      "get": {
        "summary": "The plug-ins that load, by kind",
        "responses": {"200": {"description": "The plug-ins", "content": {"application/json": {"schema": {"type": "object", "properties": {"items": {"type": "array", "items": {"type": "object", "properties": {"key": {"type": "string"}, "kind": {"type": "string", "enum": ["source", "test", "format", "sender"]}, "description": {"type": "string"}, "path": {"type": "string"}}}}}}}}}}
      }
    },
    "/api/v1/health": {
      "get": {
        "summary": "How many notifications are active, disabled or unreadable, and how healthy",
        "responses": {"200": {"description": "The counts", "content": {"application/json": {"schema": {"type": "object", "properties": {"active": {"type": "integer"}, "disabled": {"type": "integer"}, "unreadable": {"type": "integer"}, "sentFeedError": {"type": "string"}, "status": {"type": "string", "enum": ["ok", "degraded"]}, "healthy": {"type": "integer"}, "failing": {"type": "integer"}, "overdue": {"type": "integer"}, "undelivered": {"type": "integer"}, "outbox": {"type": "integer"}}}}}}}
      }
    },
    "/api/v1/openapi.json": {
      "get": {
        "summary": "This document",
        "responses": {"200": {"description": "The OpenAPI document", "content": {"application/json": {"schema": {"type": "object"}}}}}
      }
    }
  },
  "components": {
    "securitySchemes": {"bearer": {"type": "http", "scheme": "bearer"}},
    "parameters": {
      "Id": {"name": "id", "in": "path", "required": true, "schema": {"type": "string", "pattern": "^[A-Za-z0-9_{}-]{1,100}$"}}
    },
    "responses": {
      "Error": {"description": "Refused", "content": {"application/json": {"schema": {"$ref": "#/components/schemas/Error"}}}}
    },
    "schemas": {
      "Error": {
        "type": "object",
        "required": ["code", "message"],
        "properties": {
          "code": {"type": "integer", "description": "The message number"},
          "message": {"type": "string"},
          "actions": {"type": "array", "items": {"type": "string"}, "description": "What a refused notification would run or touch"}
        }
      },
      "ListItem": {
        "type": "object",
        "properties": {
          "id": {"type": "string"},
          "name": {"type": "string"},
          "description": {"type": "string"},
          "enabled": {"type": "boolean"},
          "health": {"type": "string", "nullable": true},
          "lastRun": {"type": "string", "format": "date-time", "nullable": true},
          "lastOutcome": {"type": "string", "enum": ["sent", "not sent", "failed"], "nullable": true},
          "nextDue": {"type": "string", "format": "date-time", "nullable": true}
        }
      },
      "List": {
        "type": "object",
        "properties": {
          "items": {"type": "array", "items": {"$ref": "#/components/schemas/ListItem"}},
          "total": {"type": "integer"}
        }
      },
      "Schedule": {
        "type": "object",
        "required": ["pattern"],
        "properties": {
          "pattern": {"type": "string", "enum": ["daily", "weekdays", "weekly", "monthly"]},
          "every": {"type": "integer", "minimum": 1, "maximum": 999},
          "days": {"type": "array", "items": {"type": "integer", "minimum": 0, "maximum": 6}},
          "day": {"type": "integer", "minimum": 1, "maximum": 31},
          "start": {"type": "string", "example": "2027-01-04T08:00:00"},
          "until": {"type": "string", "example": "17:00:00"},
          "end": {"type": "string", "example": "2027-06-30"},
          "count": {"type": "integer", "minimum": 1, "maximum": 999},
          "text": {"type": "string", "readOnly": true}
        },
        "additionalProperties": false
      },
      "Notification": {
        "allOf": [
          {"$ref": "#/components/schemas/ListItem"},
          {
            "type": "object",
            "properties": {
              "lastSent": {"type": "string", "format": "date-time", "nullable": true},
              "sentCount": {"type": "integer"},
              "checkFrequency": {"type": "integer"},
              "schedule": {"$ref": "#/components/schemas/Schedule"},
              "tests": {"type": "array", "items": {"type": "object"}},
              "source": {"type": "object", "properties": {"plugin": {"type": "string"}}},
              "format": {"type": "object", "properties": {"plugin": {"type": "string"}}},
              "sender": {"type": "object", "properties": {"plugin": {"type": "string"}}},
              "steps": {"type": "array", "items": {"type": "object", "properties": {"label": {"type": "string"}, "text": {"type": "string"}}}},
              "actions": {"type": "array", "items": {"type": "string"}}
            }
          }
        ]
      },
      "WebWatch": {
        "type": "object",
        "required": ["name", "address"],
        "properties": {
          "name": {"type": "string", "maxLength": 255},
          "description": {"type": "string"},
          "address": {"type": "string", "example": "https://example.org/prices"},
          "watch": {"type": "object", "properties": {"kind": {"type": "string", "enum": ["change", "contains", "containsAny"]}, "text": {"type": "string"}}},
          "everyMinutes": {"type": "integer", "minimum": 1, "maximum": 1440, "default": 60},
          "sender": {"oneOf": [{"type": "string", "enum": ["default", "popup", "none"]}, {"type": "object", "properties": {"plugin": {"type": "string"}, "configuration": {"type": "string"}}}]},
          "schedule": {"$ref": "#/components/schemas/Schedule"},
          "enabled": {"type": "boolean"},
          "allowPrograms": {"type": "boolean"}
        }
      },
      "ImportText": {
        "type": "object",
        "required": ["text"],
        "properties": {"text": {"type": "string"}, "allowPrograms": {"type": "boolean"}},
        "additionalProperties": false
      },
      "Changes": {
        "type": "object",
        "properties": {
          "name": {"type": "string"},
          "description": {"type": "string"},
          "enabled": {"type": "boolean"},
          "schedule": {"$ref": "#/components/schemas/Schedule"},
          "checkFrequency": {"type": "integer", "minimum": 1, "maximum": 1440}
        },
        "additionalProperties": false
      },
      "Run": {
        "type": "object",
        "properties": {
          "id": {"type": "string"},
          "name": {"type": "string"},
          "outcome": {"type": "string", "enum": ["sent", "not sent", "failed"]},
          "steps": {"type": "array", "items": {"type": "string"}}
        }
      }
    }
  }
}
)json";

}  // namespace

// The view points into a static array, so it stays valid for the life of the program. Its length
// stops at the array's closing null.
std::string_view OpenApiDocument() { return kDocument; }

}  // namespace vlm
