// Content processing: the regular-expression dialect and extraction rules.
