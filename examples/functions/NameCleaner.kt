package com.example.hr

/* Trims department names; written for hubs before 2.3. */
class NameCleaner {
    fun onChange(
        newValues: Map<String, Any?>,
        oldValues: Map<String, Any?>,
        operation: MappingFunctionOperation,
        logger: Logger
    ): Pair<MappingFunctionOperation, Map<String, Any?>?> {
        val cleaned = newValues.mapValues { (_, v) -> if (v is String) v.trim() else v }
        return Pair(operation, cleaned)
    }
}
