package com.example.hr;

import java.math.BigDecimal;
import java.util.HashMap;
import java.util.Map;

/**
 * Rounds salaries to whole units and marks the rows it touched.
 * Written for the onChange signature of hubs before 2.3.
 */
public class PayrollMapper {
  public Pair<MappingFunctionOperation, Map<String, Object>> onChange(Map<String, Object> newValues,
                                                                      Map<String, Object> oldValues,
                                                                      MappingFunctionOperation operation,
                                                                      Logger logger) {
    if (newValues == null) {
      return new Pair<>(operation, null);
    }
    Map<String, Object> row = new HashMap<>(newValues);
    Object salary = row.get("salary");
    if (salary instanceof BigDecimal) {
      row.put("salary", ((BigDecimal) salary).setScale(0, java.math.RoundingMode.HALF_UP));
    }
    logger.debug("payroll row " + row.get("employee_id"));
    return new Pair<>(operation, row);
  }
}
